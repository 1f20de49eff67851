/*
 * Adds the port's name to list entries that share a description, leaving the others as they are.
 */
#include <boardscan/console/shown_port_list.h>

#include <algorithm>

#include <boardscan/console/quoted_text.h>

namespace boardscan {

namespace {

// The description part of a display entry: what follows "N -> ".
std::string description_of(const std::string& entry) {
  const auto arrow = entry.find(" -> ");
  // An entry without an arrow counts as all description.
  return arrow == std::string::npos ? entry : entry.substr(arrow + 4);
}

}  // namespace

std::vector<std::string> entries_told_apart(const PortList& list) {
  std::vector<std::string> descriptions;
  descriptions.reserve(list.devices.size());
  for (const std::string& entry : list.devices) descriptions.push_back(description_of(entry));

  std::vector<std::string> entries = list.devices;
  for (std::size_t i = 0; i < entries.size() && i < list.ports.size(); ++i) {
    // The count includes the entry itself, so 2 or more means a double: "1 -> USB" becomes "1 ->
    // USB (COM3)".
    if (std::count(descriptions.begin(), descriptions.end(), descriptions[i]) > 1) {
      entries[i] += " (" + escape_controls(list.ports[i]) + ")";
    }
  }
  return entries;
}

}  // namespace boardscan
