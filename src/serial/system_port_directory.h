#pragma once

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// The ports the operating system knows: through libserialport on POSIX
// systems, through SetupAPI and the registry on Windows.
class SystemPortDirectory final : public SerialPortDirectory {
 public:
  std::vector<SerialPortInfo> list_ports() override;
};

}  // namespace boardscan
