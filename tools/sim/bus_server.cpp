#include "bus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <cstdio>
#include <random>

#include "qemu_trace.h"

namespace boardscan::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of a partial frame are dropped after this long without a new one,
// or after 3.5 character times where that is longer.
constexpr std::chrono::milliseconds frame_gap{10};

struct Pending {
  Clock::time_point due;
  Bytes bytes;
};

struct PortSpeed {
  int baud;
  speed_t code;
};

// Every speed termios names on this system.
constexpr PortSpeed port_speeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

std::optional<speed_t> speed_code(int baud) {
  for (const PortSpeed& speed : port_speeds) {
    if (speed.baud == baud) return speed.code;
  }
  return std::nullopt;
}

}  // namespace

bool is_port_speed(int baud) { return speed_code(baud).has_value(); }

std::chrono::nanoseconds character_time(const LineOptions& line) {
  if (line.baud <= 0) return std::chrono::nanoseconds::zero();
  const int bits = 1 + 8 + (line.parity == Parity::none ? 0 : 1) + line.stop_bits;
  return std::chrono::nanoseconds(1000000000LL * bits / line.baud);
}

std::chrono::nanoseconds turnaround(const LineOptions& line) {
  if (line.baud <= 0) return std::chrono::nanoseconds::zero();
  // Modbus counts these characters as 11 bits whatever the framing.
  const int bits = 1 + 8 + (line.parity == Parity::none ? 0 : 1) + line.stop_bits;
  const auto modbus_character = std::chrono::nanoseconds(1000000000LL * std::max(bits, 11) / line.baud);
  return std::max<std::chrono::nanoseconds>(modbus_character * 7 / 2, std::chrono::microseconds(1750));
}

std::optional<MasterLine> port_line(int port_fd) {
  termios settings{};
  if (tcgetattr(port_fd, &settings) != 0) return std::nullopt;
  MasterLine line;
  line.baud = 0;  // a speed without a number
  for (const PortSpeed& speed : port_speeds) {
    if (speed.code == cfgetospeed(&settings)) line.baud = speed.baud;
  }
  switch (settings.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  if ((settings.c_cflag & PARENB) != 0) line.parity = (settings.c_cflag & PARODD) != 0 ? Parity::odd : Parity::even;
  line.stop_bits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return line;
}

bool talks_as_nodes(const MasterLine& master, const LineOptions& line) {
  if (line.baud <= 0) return true;
  return master == MasterLine{line.baud, 8, line.parity, line.stop_bits};
}

bool line_set_as_nodes_talk(int port_fd, const LineOptions& line) {
  const auto master = port_line(port_fd);
  return !master || talks_as_nodes(*master, line);
}

std::string speed_and_framing(const MasterLine& line) {
  return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + static_cast<char>(line.parity) +
         std::to_string(line.stop_bits);
}

std::string speed_and_framing(const LineOptions& line) {
  return speed_and_framing(MasterLine{line.baud, 8, line.parity, line.stop_bits});
}

BusServer::BusServer(std::map<int, Node> nodes, const LineOptions& line) : nodes_(std::move(nodes)), line_(line) {}

void BusServer::serve(int line_fd, int stop_fd, const std::function<void(const Received&)>& on_request) const {
  const Clock::duration char_time = character_time(line_);
  const Clock::duration partial_frame_gap = std::max<Clock::duration>(frame_gap, char_time * 7 / 2);
  // Writes must never stall the bus: under a flood of noise a full line
  // drops bytes, as a real one would garble them.
  fcntl(line_fd, F_SETFL, fcntl(line_fd, F_GETFL) | O_NONBLOCK);
  std::size_t noise_left = line_.noise_bytes;
  std::mt19937 random(12345);
  Bytes received;
  Clock::time_point first_byte;  // of the bytes in `received`
  Clock::time_point last_byte;
  std::deque<Pending> pending;  // kept in due order
  std::optional<TraceFollower> trace;
  if (!line_.line_from_trace.empty()) trace.emplace(line_.line_from_trace);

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
      // The master's line: the pseudo-terminal's, or the latest the trace
      // names when the request arrived.
      std::optional<MasterLine> master;
      std::string from_trace;
      if (trace) {
        const auto event = trace->latest();
        if (event) {
          master = event->line;
          from_trace = " (line from the trace";
          if (event->stamp) {
            const auto arrived = std::chrono::system_clock::now() - (Clock::now() - now);
            const auto before = std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()) -
                                *event->stamp;
            char text[80];
            const std::chrono::duration<double, std::milli> before_ms = before;
            (void)std::snprintf(text, sizeof text, ", set %.1f ms before the request", before_ms.count());
            from_trace += text;
          }
          from_trace += ")";
        }
      } else {
        master = port_line(line_fd);
      }
      const bool as_nodes = trace ? master && talks_as_nodes(*master, line_)
                                  : !master || talks_as_nodes(*master, line_);
      if (!as_nodes) {
        const std::string why = master ? "the port is set to " + speed_and_framing(*master) + ", the nodes talk " +
                                             speed_and_framing(line_)
                                       : "the trace " + line_.line_from_trace + " names no line settings yet";
        if (line_.wrong_settings == WrongSettings::garbage && master) {
          answer.bytes = garbled(answer.bytes);
          record.answered += ", heard as garbage: " + why;
        } else {
          answer.bytes.clear();
          record.answered = "not answered: " + why;
        }
      }
      record.answered += from_trace;
      if (!answer.bytes.empty()) {
        // A real slave starts once the request is off the wire and the
        // silence that ends it has passed. The pseudo-terminal carries the
        // request at once, so its wire time counts from `now`.
        const auto start = now + char_time * frame.size() + turnaround(line_) + answer.delay;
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
    if (!received.empty()) wake = std::min(wake, last_byte + partial_frame_gap);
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
      last_byte = Clock::now();
      if (received.empty()) first_byte = last_byte;
      received.insert(received.end(), buffer, buffer + count);
      while (const auto length = request_length(received)) {
        if (received.size() < *length) break;
        const Bytes frame(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(*length));
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(*length));
        // The master put the frame on the wire when its first byte came.
        handle(frame, first_byte);
        first_byte = last_byte;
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
    if (!received.empty() && after - last_byte >= partial_frame_gap) {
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
