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
};

// Connects to `host` (a name or an address) at TCP `port`, giving up at
// `deadline`. Throws PortError: ENOENT for a host that cannot be found,
// ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH...
std::unique_ptr<NetworkConnection> connect_to(const std::string& host, int port,
                                              NetworkConnection::Clock::time_point deadline);

}  // namespace boardscan
