/*
 * Adds device names to display entries whose descriptions occur more than once.
 */
#include "port_choice/shown_port_list.h"

#include <algorithm>

#include <boardscan/console_operations.h>

#include "terminal/quoted_text.h"

namespace boardscan {

std::vector<std::string> entries_told_apart(const PortList& list) {
  std::vector<std::string> entries = devices(list);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Relies on devices() giving exactly one entry per port, in the order of list.present.
    const std::string& description = list.present[i].description;
    const auto alike = std::count_if(list.present.begin(), list.present.end(),
                                     [&](const SerialPortInfo& port) { return port.description == description; });
    // The count includes the port itself, so a unique description gives 1.
    if (alike > 1) entries[i] += " (" + escape_controls(list.present[i].device) + ")";
  }
  return entries;
}

}  // namespace boardscan
