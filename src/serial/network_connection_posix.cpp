#include "serial/network_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = NetworkConnection::Clock;

// Milliseconds left until `deadline` for poll, rounded up; 0 when past.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw PortError(errno);
  }
}

class PosixConnection final : public NetworkConnection {
 public:
  PosixConnection(int fd, Clock::duration round_trip) : fd_(fd), round_trip_(round_trip) {}
  ~PosixConnection() override { ::close(fd_); }
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  void write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw PortError(dropped(errno));
      if (!wait_for(fd_, POLLOUT, deadline)) throw PortError(ETIMEDOUT);
    }
  }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    for (;;) {
      // The clock before the look: nothing received proves a quiet line at
      // the deadline only when the look began after it.
      const auto now = Clock::now();
      const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (count > 0) return static_cast<std::size_t>(count);
      if (count == 0) throw PortError(ECONNRESET);  // the peer closed the connection
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw PortError(dropped(errno));
      if (now >= deadline) return 0;
      (void)wait_for(fd_, POLLIN, deadline);  // looked at once more, after the deadline
    }
  }

  Clock::duration round_trip() const override { return round_trip_; }

 private:
  static int dropped(int error) { return error == EPIPE ? ECONNRESET : error; }

  int fd_;
  Clock::duration round_trip_;
};

int connect_one(const addrinfo& address, Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) throw PortError(errno);
  try {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
      if (errno != EINPROGRESS) throw PortError(errno);
      if (!wait_for(fd, POLLOUT, deadline)) throw PortError(ETIMEDOUT);
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) throw PortError(errno);
      if (error != 0) throw PortError(error);
    }
    // A request goes out at once, not when Nagle's algorithm sees fit.
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace

std::unique_ptr<NetworkConnection> connect_to(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) throw PortError(looked_up == EAI_SYSTEM ? errno : ENOENT);
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  int error = ENOENT;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const auto start = Clock::now();
    try {
      const int fd = connect_one(*address, deadline);
      return std::make_unique<PosixConnection>(fd, Clock::now() - start);
    } catch (const PortError& failure) {
      error = failure.error_number();
      if (error == ETIMEDOUT) break;
    }
  }
  throw PortError(error);
}

}  // namespace boardscan
