#pragma once
// The network forms of a port name: a serial line behind a device server
// (tcp://HOST:PORT for raw bytes, rfc2217://HOST:PORT for a server that
// also takes the line settings) or a Modbus TCP gateway
// (modbus-tcp://HOST[:PORT], port 502 unless named). Every other name is a
// device of this computer. Pure: no look-up, no socket.

#include <optional>
#include <string>
#include <variant>

namespace boardscan {

struct NetworkAddress {
  enum class Kind { raw_tcp, rfc2217, modbus_tcp };
  Kind kind = Kind::raw_tcp;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  int port = 0;      // 1 to 65535

  bool operator==(const NetworkAddress&) const = default;
};

// What a port name says: a local device (none), a network address, or the
// mistake in a name that has the form of a URL ("scheme://...") but is not
// one boardscan can use, in words that end a sentence such as
// "--port 'x://y': ...".
using PortName = std::variant<std::monostate, NetworkAddress, std::string>;
PortName read_port_name(const std::string& name);

// The address when `name` is a usable network form, else none.
std::optional<NetworkAddress> network_address(const std::string& name);

// "127.0.0.1:5000", "[::1]:502": the host and port as a technician types them.
std::string host_and_port(const NetworkAddress& address);

}  // namespace boardscan
