/*
 * Tells a gateway's name from other port names by its scheme and words the connection's failures;
 * read_gateway_address keeps the mistake found in a name, gateway_address turns it into none.
 */
#include "modbus_tcp/gateway_address.h"

#include "serial/port_failure_text.h"

namespace boardscan {

namespace {

constexpr char scheme[] = "modbus-tcp";
constexpr int modbus_tcp_port = 502;

}  // namespace

std::optional<std::variant<HostAndPort, std::string>> read_gateway_address(const std::string& name) {
  const std::string prefix = std::string(scheme) + "://";
  // rfind from position 0 can match only at the start, so a prefix further on does not count.
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  return read_host_and_port(scheme, name.substr(prefix.size()), modbus_tcp_port);
}

std::optional<HostAndPort> gateway_address(const std::string& name) {
  auto read = read_gateway_address(name);
  if (!read) return std::nullopt;
  if (HostAndPort* address = std::get_if<HostAndPort>(&*read)) return std::move(*address);
  return std::nullopt;
}

std::string gateway_trouble_text(const std::string& device, bool connected, int error_number) {
  const std::string reason = network_reason(error_number, true);
  const auto address = gateway_address(device);
  if (connected && address) return "gateway " + host_and_port(*address) + " failed: " + reason;
  return "cannot open " + device + ": " + reason;
}

}  // namespace boardscan
