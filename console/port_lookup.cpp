/*
 * Finds a serial port by its exact description and, on request, prints the descriptions of the
 * listed ports. The list is fetched once, so the search and the printed line agree.
 */
#include "console/port_lookup.h"

#include "console/quoted_text.h"
#include "platform/real_platform.h"

namespace boardscan {

std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                 bool view_device_description, Platform& platform) {
  const std::vector<SerialPortInfo> ports = platform.ports.list_ports();
  std::optional<std::string> found;
  for (const SerialPortInfo& port : ports) {
    // The loop runs on after a match, so of several ports with the same description the last one
    // listed is returned.
    if (port.description == device_description) found = port.device;
  }
  if (view_device_description) {
    // Gives ['USB', 'GPS'] for two ports and [] for none.
    std::string line = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (i > 0) line += ", ";
      line += '\'';
      line += escape_quoted(ports[i].description);
      line += '\'';
    }
    platform.console.print({{Colour::standard, line + "]"}});
  }
  return found;
}

std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                 bool view_device_description) {
  RealPlatform real;
  return search_serial_port_id(device_description, view_device_description, real.platform());
}

}  // namespace boardscan
