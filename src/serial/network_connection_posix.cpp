#include "serial/network_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>

#include <boardscan/real_platform.h>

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

// The connections open right now that have bytes to send on a signal, for
// the handler: as the serial ports' list (serial_port_posix.cpp), records
// that never move, claimed by a connection, and a connection whose record
// the handler may be reading is not closed, so that its descriptor cannot
// be reused under the handler.
struct Parting {
  std::atomic<bool> claimed{false};
  std::atomic<bool> listed{false};
  int fd = -1;
  std::array<std::uint8_t, parting_bytes> bytes{};
  std::atomic<std::size_t> length{0};  // 0 while the bytes are written
};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read by a signal handler");
std::array<Parting, ports_restored_on_signals> partings{};  // NOLINT: read by the signal handler
std::atomic<bool> parting{false};                          // NOLINT: set by the signal handler

long long monotonic_ms() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `end_ms`, as a signal handler may.
bool ready_before(int fd, short events, long long end_ms) {
  for (;;) {
    const long long left = end_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::min(left, 1000LL)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

class PosixConnection final : public NetworkConnection {
 public:
  PosixConnection(int fd, Clock::duration round_trip) : fd_(fd), round_trip_(round_trip) {}
  ~PosixConnection() override {
    if (parting_ != nullptr) {
      parting_->listed.store(false);
      // The program is ending: the descriptor stays for the handler.
      if (parting.load()) return;
      parting_->claimed.store(false);
    }
    ::close(fd_);
  }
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

  void send_on_signal(std::span<const std::uint8_t> bytes) override {
    if (parting_ == nullptr) {
      for (Parting& record : partings) {
        bool free = false;
        if (!record.claimed.compare_exchange_strong(free, true)) continue;
        record.length.store(0);
        record.fd = fd_;
        record.listed.store(true);
        parting_ = &record;
        break;
      }
      // More connections than records: a signal leaves this one's line as
      // it is.
      if (parting_ == nullptr) return;
    }
    parting_->length.store(0);
    const std::size_t length = std::min(bytes.size(), parting_->bytes.size());
    std::copy_n(bytes.begin(), length, parting_->bytes.begin());
    parting_->length.store(length);
  }

 private:
  static int dropped(int error) { return error == EPIPE ? ECONNRESET : error; }

  int fd_;
  Clock::duration round_trip_;
  Parting* parting_ = nullptr;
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

void send_parting_bytes() {
  parting.store(true);
  const long long end_ms = monotonic_ms() + parting_wait.count();
  std::array<bool, partings.size()> sent{};
  for (std::size_t i = 0; i < partings.size(); ++i) {
    const Parting& record = partings[i];
    const std::size_t length = record.length.load();
    if (!record.listed.load() || length == 0) continue;
    std::size_t done = 0;
    while (done < length) {
      const ssize_t count = ::send(record.fd, record.bytes.data() + done, length - done, MSG_NOSIGNAL);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!ready_before(record.fd, POLLOUT, end_ms)) break;
      } else {
        break;
      }
    }
    // The rest after them is the end of the stream.
    sent[i] = done == length && ::shutdown(record.fd, SHUT_WR) == 0;
  }
  // Until the peer has closed its side too, so that what it still sends
  // does not make the program's end reset the connection, which could drop
  // the bytes before they reach it.
  std::array<std::uint8_t, 512> discarded{};
  for (std::size_t i = 0; i < partings.size(); ++i) {
    if (!sent[i]) continue;
    const int fd = partings[i].fd;
    while (ready_before(fd, POLLIN, end_ms)) {
      const ssize_t count = ::recv(fd, discarded.data(), discarded.size(), MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
}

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
