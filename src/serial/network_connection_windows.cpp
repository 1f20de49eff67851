#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <memory>

#include "serial/network_connection.h"
#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = NetworkConnection::Clock;

int errno_of(int error) {
  switch (error) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENETRESET: return ECONNRESET;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN: return ENOENT;
    default: return EIO;
  }
}

[[noreturn]] void fail() { throw PortError(errno_of(WSAGetLastError())); }

int milliseconds_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Waits for `events` on `socket` until `deadline`; false when it passed first.
bool wait_for(SOCKET socket, short events, Clock::time_point deadline) {
  WSAPOLLFD wait{socket, events, 0};
  const int ready = WSAPoll(&wait, 1, milliseconds_until(deadline));
  if (ready == SOCKET_ERROR) fail();
  return ready > 0;
}

// Winsock is started for each connection and stopped with it: the count
// Windows keeps makes that safe beside a program's own use of it.
class Winsock {
 public:
  Winsock() {
    WSADATA data{};
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) throw PortError(errno_of(error));
  }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

class WindowsConnection final : public NetworkConnection {
 public:
  WindowsConnection(std::unique_ptr<Winsock> winsock, SOCKET socket, Clock::duration round_trip)
      : winsock_(std::move(winsock)), socket_(socket), round_trip_(round_trip) {}
  ~WindowsConnection() override { closesocket(socket_); }
  WindowsConnection(const WindowsConnection&) = delete;
  WindowsConnection& operator=(const WindowsConnection&) = delete;

  void write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
    while (!bytes.empty()) {
      const int chunk = bytes.size() > 65536 ? 65536 : static_cast<int>(bytes.size());
      const int sent = ::send(socket_, reinterpret_cast<const char*>(bytes.data()), chunk, 0);
      if (sent > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK) fail();
      if (!wait_for(socket_, POLLWRNORM, deadline)) throw PortError(ETIMEDOUT);
    }
  }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    const int size = buffer.size() > 65536 ? 65536 : static_cast<int>(buffer.size());
    for (;;) {
      // The clock before the look: nothing received proves a quiet line at
      // the deadline only when the look began after it.
      const auto now = Clock::now();
      const int count = ::recv(socket_, reinterpret_cast<char*>(buffer.data()), size, 0);
      if (count > 0) return static_cast<std::size_t>(count);
      if (count == 0) throw PortError(ECONNRESET);  // the peer closed the connection
      if (WSAGetLastError() != WSAEWOULDBLOCK) fail();
      if (now >= deadline) return 0;
      (void)wait_for(socket_, POLLRDNORM, deadline);  // looked at once more, after the deadline
    }
  }

  Clock::duration round_trip() const override { return round_trip_; }

 private:
  std::unique_ptr<Winsock> winsock_;
  SOCKET socket_;
  Clock::duration round_trip_;
};

SOCKET connect_one(const addrinfo& address, Clock::time_point deadline) {
  const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) fail();
  try {
    u_long non_blocking = 1;
    if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) fail();
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) fail();
      // A refused connection shows as an error event, with its reason in SO_ERROR.
      if (!wait_for(socket, POLLWRNORM, deadline)) throw PortError(ETIMEDOUT);
      int error = 0;
      int length = sizeof error;
      if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) fail();
      if (error != 0) throw PortError(errno_of(error));
    }
    // A request goes out at once, not when Nagle's algorithm sees fit.
    const BOOL on = TRUE;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  } catch (...) {
    closesocket(socket);
    throw;
  }
  return socket;
}

}  // namespace

std::unique_ptr<NetworkConnection> connect_to(const std::string& host, int port, Clock::time_point deadline) {
  auto winsock = std::make_unique<Winsock>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) throw PortError(errno_of(looked_up));
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  int error = ENOENT;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const auto start = Clock::now();
    try {
      const SOCKET socket = connect_one(*address, deadline);
      return std::make_unique<WindowsConnection>(std::move(winsock), socket, Clock::now() - start);
    } catch (const PortError& failure) {
      error = failure.error_number();
      if (error == ETIMEDOUT) break;
    }
  }
  throw PortError(error);
}

}  // namespace boardscan
