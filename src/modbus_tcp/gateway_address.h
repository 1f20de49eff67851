#pragma once
// The name of a Modbus TCP gateway: modbus-tcp://HOST[:PORT], port 502
// unless named. Pure: no look-up, no socket.

#include <optional>
#include <string>
#include <variant>

#include "serial/network_address.h"

namespace boardscan {

// The gateway's host and port when `name` has the gateway's form, or the
// mistake in such a name (in words that end a sentence such as "--port
// 'x': ..."); none for a name of any other form.
std::optional<std::variant<HostAndPort, std::string>> read_gateway_address(const std::string& name);

// The host and port when `name` is a usable gateway name, else none.
std::optional<HostAndPort> gateway_address(const std::string& name);

// What happened to the connection to the gateway `device`, as the texts of
// the serial ports say it: "cannot open modbus-tcp://gw: connection
// refused: ...", or, once connected, "gateway gw:502 failed: ...".
std::string gateway_trouble_text(const std::string& device, bool connected, int error_number);

}  // namespace boardscan
