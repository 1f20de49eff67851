#pragma once
// A TCP connection to a device server or a gateway, as the network ports
// and the Modbus TCP master use it. One implementation per operating system
// (network_connection_<os>.cpp); everything above it is pure.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace boardscan {

class NetworkConnection {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~NetworkConnection() = default;
  // Sends all of `bytes`, waiting at most until `deadline` for room.
  // Throws PortError (ECONNRESET when the peer closed the connection).
  virtual void write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) = 0;
  // Waits until bytes arrive or `deadline` passes and returns how many were
  // read (0: none by the deadline). A deadline in the past takes only what
  // is waiting. Throws PortError (ECONNRESET when the peer closed it).
  virtual std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) = 0;
  // How long the connection took to be made: about one round trip.
  virtual Clock::duration round_trip() const = 0;
  // Bytes to send should a signal end the program while the connection is
  // open (restore_ports_on_signals, real_platform.h): an RFC 2217 port's
  // commands that put the server's line settings back. At most
  // parting_bytes (more are not kept); each call replaces the bytes before.
  // A connection closed before the signal sends none of them.
  virtual void send_on_signal(std::span<const std::uint8_t> bytes) { (void)bytes; }
};

inline constexpr std::size_t parting_bytes = 96;

// Called by the handler that restore_ports_on_signals installs
// (serial_port_<os>.cpp): each open connection's bytes for a signal are
// sent, its sending side closed, and the peer given a moment (at most
// parting_wait for all of them) to take them and close its side, so that
// the program's end does not cut them off. On POSIX systems it makes only
// calls a signal handler may make.
void send_parting_bytes();
inline constexpr std::chrono::milliseconds parting_wait{1000};

// Connects to `host` (a name or an address) at TCP `port`, giving up at
// `deadline`. Throws PortError: ENOENT for a host that cannot be found,
// ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH...
std::unique_ptr<NetworkConnection> connect_to(const std::string& host, int port,
                                              NetworkConnection::Clock::time_point deadline);

}  // namespace boardscan
