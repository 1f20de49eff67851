#include "bus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <random>

namespace boardscan::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of a partial frame are dropped after this long without a new one.
constexpr std::chrono::milliseconds frame_gap{10};

struct Pending {
  Clock::time_point due;
  Bytes bytes;
};

// Whether the master set the port as the nodes talk: 8N1 at the simulated
// speed. A pseudo-terminal carries the settings, though not their effect.
bool line_set_as_nodes_talk(int line_fd, int baud) {
  termios settings{};
  if (tcgetattr(line_fd, &settings) != 0) return true;
  speed_t speed = 0;
  switch (baud) {
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default: return true;  // a speed the check does not know
  }
  return cfgetospeed(&settings) == speed && (settings.c_cflag & CSIZE) == CS8 &&
         (settings.c_cflag & (PARENB | CSTOPB)) == 0;
}

}  // namespace

BusServer::BusServer(std::map<int, Node> nodes, LineOptions line) : nodes_(std::move(nodes)), line_(line) {}

void BusServer::serve(int line_fd, int stop_fd, const std::function<void(const Received&)>& on_request) const {
  const auto char_time = line_.baud > 0 ? std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(10.0 / line_.baud))
                                        : Clock::duration::zero();
  // Writes must never stall the bus: under a flood of noise a full line
  // drops bytes, as a real one would garble them.
  fcntl(line_fd, F_SETFL, fcntl(line_fd, F_GETFL) | O_NONBLOCK);
  std::size_t noise_left = line_.noise_bytes;
  std::mt19937 random(12345);
  Bytes received;
  Clock::time_point last_byte;
  std::deque<Pending> pending;  // kept in due order

  auto schedule_one = [&](Clock::time_point due, Bytes bytes) {
    const auto later = std::upper_bound(pending.begin(), pending.end(), due,
                                        [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending.insert(later, {due, std::move(bytes)});
  };
  // Answers that overlap in time interleave their bytes, as on a real bus.
  auto schedule = [&](Clock::time_point start, const Bytes& bytes) {
    if (char_time == Clock::duration::zero()) return schedule_one(start, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) schedule_one(start + char_time * (i + 1), {bytes[i]});
  };

  auto handle = [&](const Bytes& frame, Clock::time_point now) {
    if (line_.echo) schedule_one(now, frame);
    Received record{std::chrono::system_clock::now(), frame, {}};
    const auto node = frame.size() >= 4 ? nodes_.find(frame[0]) : nodes_.end();
    if (!crc_matches(frame)) {
      record.answered = "ignored (bad CRC)";
    } else if (node == nodes_.end()) {
      record.answered = "ignored (no node at this address)";
    } else {
      Answer answer = answer_request(frame[0], node->second, frame);
      record.answered = answer.summary;
      if (line_.baud > 0 && !line_set_as_nodes_talk(line_fd, line_.baud)) {
        answer.bytes = garbled(answer.bytes);
        record.answered += ", heard as garbage: the port is not set to " + std::to_string(line_.baud) + " 8N1";
      }
      if (!answer.bytes.empty()) {
        // A real slave starts after the request's wire time and 3.5 characters of silence.
        const auto turnaround = char_time * frame.size() + char_time * 7 / 2;
        const auto start = now + turnaround + answer.delay;
        schedule(start, answer.bytes);
        // A babbling node: noise, paced as the line would carry it (one byte
        // a millisecond on an unpaced line).
        const Clock::duration step = char_time > Clock::duration::zero() ? char_time : std::chrono::milliseconds(1);
        const auto noise_start = start + char_time * answer.bytes.size();
        for (auto after = step; after <= answer.noise_after; after += step) {
          schedule_one(noise_start + after, {static_cast<std::uint8_t>(random())});
        }
      }
    }
    on_request(record);
  };

  for (;;) {
    const auto now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    if (!pending.empty()) wake = pending.front().due;
    if (!received.empty()) wake = std::min(wake, last_byte + frame_gap);
    timespec timeout{};
    timespec* wait = nullptr;  // no deadline: until something arrives
    if (wake != Clock::time_point::max()) {
      const auto left = std::max(Clock::duration::zero(), wake - now);
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
      wait = &timeout;
    }
    const short line_events = noise_left > 0 ? POLLIN | POLLOUT : POLLIN;
    pollfd fds[2] = {{line_fd, line_events, 0}, {stop_fd, POLLIN, 0}};
    if (ppoll(fds, 2, wait, nullptr) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;

    if ((fds[0].revents & POLLIN) != 0) {
      std::uint8_t buffer[512];
      const ssize_t count = read(line_fd, buffer, sizeof buffer);
      if (count <= 0) return;
      received.insert(received.end(), buffer, buffer + count);
      last_byte = Clock::now();
      while (const auto length = request_length(received)) {
        if (received.size() < *length) break;
        const Bytes frame(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(*length));
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(*length));
        handle(frame, last_byte);
      }
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return;
    }

    if (noise_left > 0 && (fds[0].revents & POLLOUT) != 0) {
      std::uint8_t noise[256];
      const std::size_t size = std::min(sizeof noise, noise_left);
      for (std::size_t i = 0; i < size; ++i) noise[i] = static_cast<std::uint8_t>(random());
      const ssize_t written = write(line_fd, noise, size);
      if (written > 0) noise_left -= static_cast<std::size_t>(written);
    }

    const auto after = Clock::now();
    if (!received.empty() && after - last_byte >= frame_gap) {
      handle(received, after);  // a frame whose length its function code does not tell
      received.clear();
    }
    while (!pending.empty() && pending.front().due <= after) {
      const Bytes& bytes = pending.front().bytes;
      if (write(line_fd, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) return;
      pending.pop_front();
    }
  }
}

}  // namespace boardscan::sim
