#include "platform/serial_device.h"

namespace boardscan {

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
