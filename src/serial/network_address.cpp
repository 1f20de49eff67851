#include "serial/network_address.h"

#include <charconv>

namespace boardscan {

namespace {

constexpr int modbus_tcp_port = 502;

std::optional<NetworkAddress::Kind> kind_of(const std::string& scheme) {
  if (scheme == "tcp") return NetworkAddress::Kind::raw_tcp;
  if (scheme == "rfc2217") return NetworkAddress::Kind::rfc2217;
  if (scheme == "modbus-tcp") return NetworkAddress::Kind::modbus_tcp;
  return std::nullopt;
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool ipv6_character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

PortName read_port_name(const std::string& name) {
  const auto separator = name.find("://");
  if (separator == std::string::npos) return std::monostate{};
  const std::string scheme = name.substr(0, separator);
  const auto kind = kind_of(scheme);
  if (!kind) return "unknown kind of port '" + scheme + "://'; one of tcp://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST[:PORT]";
  std::string rest = name.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  NetworkAddress address;
  address.kind = *kind;
  std::string port_text;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return "an IPv6 address needs its closing ']'";
    address.host = rest.substr(1, close - 1);
    for (const char c : address.host) {
      if (!ipv6_character(c)) return "'" + address.host + "' is not an IPv6 address";
    }
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "a ':' and the port number go after the IPv6 address";
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const auto colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = rest.substr(colon + 1);
    }
    for (const char c : address.host) {
      if (!host_character(c)) return "'" + address.host + "' is not a host name or address";
    }
  }
  if (address.host.empty()) return "no host named: " + scheme + "://HOST" + (*kind == NetworkAddress::Kind::modbus_tcp ? "[:PORT]" : ":PORT");
  if (!has_port) {
    if (*kind != NetworkAddress::Kind::modbus_tcp) return "no port number: " + scheme + "://HOST:PORT";
    address.port = modbus_tcp_port;
    return address;
  }
  int port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535) {
    return "the port number must be 1 to 65535";
  }
  address.port = port;
  return address;
}

std::optional<NetworkAddress> network_address(const std::string& name) {
  PortName read = read_port_name(name);
  if (NetworkAddress* address = std::get_if<NetworkAddress>(&read)) return std::move(*address);
  return std::nullopt;
}

std::string host_and_port(const NetworkAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace boardscan
