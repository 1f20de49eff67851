/*
 * Merges two sources of port names into one sorted list. Devices go in first, then mapped names.
 * Each candidate is checked against the list built so far, so the earlier entry stays, and sorting
 * waits until both sources are in.
 */
#include "serial/windows_port_list.h"

#include <algorithm>

#include "serial/port_name_order.h"

namespace boardscan {

namespace {

// COM names are ASCII; Windows does not tell "com5" from "COM5".
bool same_port(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Both ranges are given with their ends, so the lengths must match too: COM1 does not equal
  // COM10.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool listed(const std::vector<SerialPortInfo>& ports, const std::string& name) {
  return std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& port) { return same_port(port.device, name); });
}

}  // namespace

std::vector<SerialPortInfo> windows_port_list(const std::vector<SerialPortInfo>& devices,
                                              const std::vector<std::string>& mapped_names) {
  std::vector<SerialPortInfo> ports;
  for (const SerialPortInfo& device : devices) {
    // A repeat within the devices is dropped too, keeping the first one's spelling.
    if (!device.device.empty() && !listed(ports, device.device)) ports.push_back(device);
  }
  for (const std::string& name : mapped_names) {
    if (!name.empty() && !listed(ports, name)) ports.push_back({name, name});
  }
  sort_by_name(ports);
  return ports;
}

}  // namespace boardscan
