/*
 * Finds a port's device name from its description, optionally printing all descriptions seen. One
 * enumeration serves both the printed list and the match, so the two cannot disagree.
 */
#include "port_choice/port_lookup.h"

#include <boardscan/console_operations.h>

#include "terminal/quoted_text.h"

namespace boardscan {

std::vector<SerialPortInfo> ports_described_as(const std::string& device_description,
                                               const std::vector<SerialPortInfo>& ports) {
  std::vector<SerialPortInfo> matches;
  for (const SerialPortInfo& port : ports) {
    if (port.description == device_description) matches.push_back(port);
  }
  return matches;
}

std::string description_list(const std::vector<SerialPortInfo>& ports) {
  std::string line = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) line += ", ";
    line += '\'';
    line += escape_quoted(ports[i].description);
    line += '\'';
  }
  return line + "]";
}

std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                 bool view_device_description, Platform& platform) {
  const std::vector<SerialPortInfo> ports = platform.ports.list_ports();
  const std::vector<SerialPortInfo> matches = ports_described_as(device_description, ports);
  // Printed before the empty check, so the user sees which descriptions exist even when none
  // matches.
  if (view_device_description) platform.console.print({{Colour::standard, description_list(ports)}});
  if (matches.empty()) return std::nullopt;
  // With several equal descriptions the last enumerated wins: if COM3 and COM7 are both 'USB
  // Serial Port', the result is COM7.
  return matches.back().device;
}

}  // namespace boardscan
