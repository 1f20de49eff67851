#include "port_choice/port_list.h"

#include "terminal/quoted_text.h"

namespace boardscan {

PortList serial_devices(Platform& platform) {
  PortList list;
  int number = 1;
  for (const SerialPortInfo& port : platform.ports.list_ports()) {
    std::string entry = "\n";
    entry += std::to_string(number++);
    entry += " -> ";
    // A USB adapter names itself: its description must not steer the terminal.
    entry += escape_controls(port.description);
    list.devices.push_back(std::move(entry));
    list.ports.push_back(port.device);
  }
  return list;
}

}  // namespace boardscan
