/*
 * Turns the platform's enumerated ports into numbered display entries and a matching list of
 * device names, both in enumeration order.
 */
#include <boardscan/port_list.h>

#include <boardscan/console_operations.h>

#include "terminal/quoted_text.h"

namespace boardscan {

PortList serial_devices(Platform& platform) { return PortList{platform.ports.list_ports()}; }

std::vector<std::string> devices(const PortList& list) {
  std::vector<std::string> entries;
  // Numbers count from 1 but ports() from 0, so the entry "\n2 -> ..." belongs to ports()[1];
  // skipping or sorting in one method alone would select the wrong device.
  int number = 1;
  for (const SerialPortInfo& port : list.present) {
    std::string entry = "\n";
    entry += std::to_string(number++);
    entry += " -> ";
    // A USB adapter names itself: its description must not steer the terminal.
    entry += escape_controls(port.description);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> PortList::ports() const {
  std::vector<std::string> names;
  names.reserve(present.size());
  for (const SerialPortInfo& port : present) names.push_back(port.device);
  return names;
}

}  // namespace boardscan
