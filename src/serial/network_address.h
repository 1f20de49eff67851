#pragma once
// The network forms of a serial port's name: a serial line behind a device
// server, tcp://HOST:PORT for raw bytes or rfc2217://HOST:PORT for a server
// that also takes the line settings; and the HOST:PORT after the scheme,
// read the same for every network form (a Modbus TCP gateway's too). Every
// name without "://" is a device of this computer. Pure: no look-up, no
// socket.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace boardscan {

// A host and a TCP port, as a network form names them.
struct HostAndPort {
  // A name, an IPv4 address, or an IPv6 address without its brackets, with
  // its zone after a '%' where one is given ("fe80::1%eth0").
  std::string host;
  int port = 0;  // 1 to 65535

  bool operator==(const HostAndPort&) const = default;
};

// What follows "SCHEME://" in a port name (`rest`): the host and the port,
// or the mistake, in words that end a sentence such as "--port 'x': ...".
// `default_port` is taken when the port is left out; 0: it must be given.
std::variant<HostAndPort, std::string> read_host_and_port(const std::string& scheme, const std::string& rest,
                                                          int default_port);

// "127.0.0.1:5000", "[::1]:502": the host and port as a technician types them.
std::string host_and_port(const HostAndPort& address);

// Names echoed in messages are cut after this many bytes ("..." in their
// place), so that a name of thousands of characters is one line.
inline constexpr std::size_t shown_name_bytes = 60;
std::string shown_name(std::string_view name);

// A serial line behind a device server.
struct NetworkAddress {
  enum class Kind { raw_tcp, rfc2217 };
  Kind kind = Kind::raw_tcp;
  std::string host;  // as HostAndPort::host
  int port = 0;

  HostAndPort where() const { return {host, port}; }
  bool operator==(const NetworkAddress&) const = default;
};

// A name of another network form ("modbus-tcp://..."): not a serial line.
struct OtherForm {
  std::string scheme;
  bool operator==(const OtherForm&) const = default;
};

// What a port name says of a serial line: a device of this computer (none),
// a line behind a device server, a name of another network form, or the
// mistake in a tcp:// or rfc2217:// name.
using SerialPortName = std::variant<std::monostate, NetworkAddress, OtherForm, std::string>;
SerialPortName read_serial_port_name(const std::string& name);

// The address when `name` is a usable tcp:// or rfc2217:// name, else none.
std::optional<NetworkAddress> network_address(const std::string& name);

}  // namespace boardscan
