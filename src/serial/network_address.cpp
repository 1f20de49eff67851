/*
 * Turns a port name into a typed result by text checks alone. The name is split at "://", the
 * scheme picks the kind, and the remainder goes through the shared host and port reader, which
 * returns either an address or a message as a variant. User text quoted in those messages is
 * shortened first, so an overlong name stays readable. The writing direction puts back the
 * brackets that reading strips from an IPv6 host.
 */
#include "serial/network_address.h"

#include <algorithm>
#include <charconv>

namespace boardscan {

namespace {

// The longest host name the DNS has (RFC 1035, written as text).
constexpr std::size_t longest_host = 253;

// Also used for IPv6 zones. Bytes outside ASCII are refused.
bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool ipv6_character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// An IPv6 address in brackets, with its zone (an interface name or number)
// after a '%'; the mistake in it, or none.
std::optional<std::string> ipv6_mistake(const std::string& host) {
  const auto percent = host.find('%');
  // Without a '%', percent is npos and substr takes the whole text.
  const std::string address = host.substr(0, percent);
  if (address.empty() || !std::all_of(address.begin(), address.end(), ipv6_character)) {
    return "'" + shown_name(host) + "' is not an IPv6 address";
  }
  if (percent == std::string::npos) return std::nullopt;
  const std::string zone = host.substr(percent + 1);
  if (zone.empty() || !std::all_of(zone.begin(), zone.end(), host_character)) {
    return "'" + shown_name(zone) + "' is not a zone (an interface, such as fe80::1%eth0)";
  }
  return std::nullopt;
}

std::string form(const std::string& scheme, int default_port) {
  return scheme + "://HOST" + (default_port != 0 ? "[:PORT]" : ":PORT");
}

}  // namespace

std::string shown_name(std::string_view name) {
  if (name.size() <= shown_name_bytes) return std::string(name);
  // name[end] exists because the size is above the limit. If a two-byte character fills bytes 59
  // and 60, end steps back to 59 and the whole character is dropped.
  std::size_t end = shown_name_bytes;
  // Back to the first byte of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "...";
}

std::variant<HostAndPort, std::string> read_host_and_port(const std::string& scheme, const std::string& text,
                                                          int default_port) {
  std::string rest = text;
  // Drops a single trailing slash, so "host:5000/" reads as "host:5000".
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  HostAndPort address;
  std::string port_text;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return "an IPv6 address needs its closing ']'";
    address.host = rest.substr(1, close - 1);
    if (const auto mistake = ipv6_mistake(address.host)) return *mistake;
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "a ':' and the port number go after the IPv6 address";
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    // Two colons or more: an IPv6 address, which needs its brackets to
    // tell it from the port.
    if (std::count(rest.begin(), rest.end(), ':') > 1) {
      // When the port is required, the last colon is taken to precede it: "fe80::1:502" suggests
      // "[fe80::1]:502". With a default port the whole text goes in brackets.
      const auto last = rest.rfind(':');
      const std::string suggested = default_port != 0 ? "[" + rest + "]"
                                                      : "[" + rest.substr(0, last) + "]" + rest.substr(last);
      return "write an IPv6 address in brackets: " + scheme + "://" + shown_name(suggested);
    }
    const auto colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = rest.substr(colon + 1);
    }
    if (!std::all_of(address.host.begin(), address.host.end(), host_character)) {
      return "'" + shown_name(address.host) + "' is not a host name or address";
    }
  }
  // Reached by input such as ":502"; empty brackets were already refused by ipv6_mistake.
  if (address.host.empty()) return "no host named: " + form(scheme, default_port);
  if (address.host.size() > longest_host) {
    return "a host name has at most " + std::to_string(longest_host) + " characters; this one has " +
           std::to_string(address.host.size());
  }
  // Tested apart from port_text, so "host:" is an error and does not fall back to the default.
  if (!has_port) {
    if (default_port == 0) return "no port number: " + form(scheme, default_port);
    address.port = default_port;
    return address;
  }
  int port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so the end check refuses "502x"; an overflowing
  // number sets error, and "-1" parses but fails the range.
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535) {
    return "the port number must be 1 to 65535";
  }
  address.port = port;
  return address;
}

std::string host_and_port(const HostAndPort& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

SerialPortName read_serial_port_name(const std::string& name) {
  const auto separator = name.find("://");
  if (separator == std::string::npos) return std::monostate{};
  const std::string scheme = name.substr(0, separator);
  NetworkAddress address;
  if (scheme == "tcp") {
    address.kind = NetworkAddress::Kind::raw_tcp;
  } else if (scheme == "rfc2217") {
    address.kind = NetworkAddress::Kind::rfc2217;
  } else {
    return OtherForm{scheme};
  }
  // Skips the three characters of "://"; default port 0 makes the port compulsory.
  auto read = read_host_and_port(scheme, name.substr(separator + 3), 0);
  if (std::string* mistake = std::get_if<std::string>(&read)) return std::move(*mistake);
  HostAndPort& where = std::get<HostAndPort>(read);
  address.host = std::move(where.host);
  address.port = where.port;
  return address;
}

// Folds local devices, other schemes and mistakes into nullopt; the mistake's wording is available
// only from read_serial_port_name.
std::optional<NetworkAddress> network_address(const std::string& name) {
  SerialPortName read = read_serial_port_name(name);
  if (NetworkAddress* address = std::get_if<NetworkAddress>(&read)) return std::move(*address);
  return std::nullopt;
}

}  // namespace boardscan
