#include "platform/serial/serial_device.h"

#include <windows.h>

#include <cerrno>

namespace boardscan {

int last_failure_number() {
  if (errno != 0) return errno;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EBUSY;  // how Windows says another program has the port
    default: return EIO;  // the device stopped answering, was unplugged, or worse
  }
}

// COM10 and above open only through the device namespace; the form works for
// COM1 to COM9 as well.
std::string native_device_name(const std::string& device) {
  if (device.rfind("COM", 0) == 0) return "\\\\.\\" + device;
  return device;
}

// Windows opens serial ports for one process at a time already.
int claim_port(modbus_t*) { return 0; }
void release_port(modbus_t*) {}

}  // namespace boardscan
