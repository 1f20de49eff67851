#include "platform/serial_device.h"

#include <sys/ioctl.h>

namespace boardscan {

std::string native_device_name(const std::string& device) { return device; }

// libmodbus opens with O_EXCL, which does not make a tty exclusive; TIOCEXCL
// does. A device that refuses it is still usable, so a refusal is ignored.
void claim_port(modbus_t* context) { ioctl(modbus_get_socket(context), TIOCEXCL); }

void release_port(modbus_t* context) { ioctl(modbus_get_socket(context), TIOCNXCL); }

}  // namespace boardscan
