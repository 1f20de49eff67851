#pragma once

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// The ports the operating system knows: through libserialport on POSIX
// systems, through SetupAPI and the registry on Windows. Listed in the order
// of their names (ttyUSB2 before ttyUSB10, COM3 before COM10), whatever order
// the system finds them in.
class SystemPortDirectory final : public SerialPortDirectory {
 public:
  std::vector<SerialPortInfo> list_ports() override;
};

}  // namespace boardscan
