#pragma once
// A serial line behind a device server, as a SerialPort: tcp:// (raw bytes;
// the server's own line settings stay as they are, boardscan's only time
// the line) and rfc2217:// (Telnet with COM-PORT-OPTION: the line settings
// are set on the server, and those it had are put back when the port is
// closed). Over any NetworkConnection, so the same on every system.

#include <memory>

#include "serial/network_address.h"
#include "serial/network_connection.h"
#include "serial/serial_port.h"

namespace boardscan {

// How long a network port waits for the connection to be made, and for a
// server's answer to the line settings, before it gives up.
constexpr std::chrono::seconds network_wait{5};

// Opens the port that `address` names over `connection` (already
// connected) at `settings`. Throws PortError: EINVAL for settings the
// server does not take, EPROTO for a server that refuses RFC 2217, ETIME
// for one that does not answer the settings in time, EOPNOTSUPP for RS485
// mode, which a device server sets on itself (and, on tcp://, for any
// change of the settings once open: line_control).
std::unique_ptr<SerialPort> network_serial_port(const NetworkAddress& address,
                                                std::unique_ptr<NetworkConnection> connection,
                                                const LineSettings& settings);

}  // namespace boardscan
