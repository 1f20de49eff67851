#pragma once

#include "platform/serial_port_directory.h"

namespace boardscan {

// Lists the ports through libserialport.
class LibserialportDirectory final : public SerialPortDirectory {
 public:
  std::vector<SerialPortInfo> list_ports() override;
};

}  // namespace boardscan
