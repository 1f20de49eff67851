#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <boardscan/real_platform.h>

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

// The connections open right now that have bytes to send when the console
// handler runs (serial_port_windows.cpp). The handler runs on a thread of
// its own: it holds the lock while it sends, so a connection is not closed
// under it.
struct Parting {
  SOCKET socket = INVALID_SOCKET;  // INVALID_SOCKET: a free record
  std::array<std::uint8_t, parting_bytes> bytes{};
  std::size_t length = 0;
};
std::array<Parting, ports_restored_on_signals> partings{};  // NOLINT: read by the console handler
SRWLOCK partings_lock = SRWLOCK_INIT;                      // NOLINT: shared with the console handler

class PartingsLock {
 public:
  PartingsLock() { AcquireSRWLockExclusive(&partings_lock); }
  ~PartingsLock() { ReleaseSRWLockExclusive(&partings_lock); }
  PartingsLock(const PartingsLock&) = delete;
  PartingsLock& operator=(const PartingsLock&) = delete;
};

class WindowsConnection final : public NetworkConnection {
 public:
  WindowsConnection(std::unique_ptr<Winsock> winsock, SOCKET socket, Clock::duration round_trip)
      : winsock_(std::move(winsock)), socket_(socket), round_trip_(round_trip) {}
  ~WindowsConnection() override {
    if (parting_ != nullptr) {
      const PartingsLock lock;
      parting_->socket = INVALID_SOCKET;
    }
    closesocket(socket_);
  }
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

  void send_on_signal(std::span<const std::uint8_t> bytes) override {
    const PartingsLock lock;
    if (parting_ == nullptr) {
      const auto free = std::find_if(partings.begin(), partings.end(),
                                     [](const Parting& record) { return record.socket == INVALID_SOCKET; });
      // More connections than records: the console event leaves this one's
      // line as it is.
      if (free == partings.end()) return;
      parting_ = &*free;
      parting_->socket = socket_;
    }
    parting_->length = std::min(bytes.size(), parting_->bytes.size());
    std::copy_n(bytes.begin(), parting_->length, parting_->bytes.begin());
  }

 private:
  std::unique_ptr<Winsock> winsock_;
  SOCKET socket_;
  Clock::duration round_trip_;
  Parting* parting_ = nullptr;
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

void send_parting_bytes() {
  const PartingsLock lock;
  const auto deadline = Clock::now() + parting_wait;
  std::array<bool, partings.size()> sent{};
  for (std::size_t i = 0; i < partings.size(); ++i) {
    const Parting& record = partings[i];
    if (record.socket == INVALID_SOCKET || record.length == 0) continue;
    std::size_t done = 0;
    try {
      while (done < record.length) {
        const int count = ::send(record.socket, reinterpret_cast<const char*>(record.bytes.data() + done),
                                 static_cast<int>(record.length - done), 0);
        if (count > 0) {
          done += static_cast<std::size_t>(count);
        } else if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(record.socket, POLLWRNORM, deadline)) {
          break;
        }
      }
    } catch (const PortError&) {
    }
    sent[i] = done == record.length && ::shutdown(record.socket, SD_SEND) == 0;
  }
  // Until the peer has closed its side too, so that the program's end does
  // not reset the connection under the bytes.
  std::array<char, 512> discarded{};
  for (std::size_t i = 0; i < partings.size(); ++i) {
    if (!sent[i]) continue;
    try {
      while (wait_for(partings[i].socket, POLLRDNORM, deadline)) {
        const int count = ::recv(partings[i].socket, discarded.data(), static_cast<int>(discarded.size()), 0);
        if (count == 0 || (count < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) break;
      }
    } catch (const PortError&) {
    }
  }
}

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
