#include "bus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <cstdio>
#include <random>

#include "kernel_speed.h"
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
  // A speed set by its number, such as 250000 baud.
  if (line.baud == 0) line.baud = kernel_output_speed(port_fd);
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

std::string speed_and_framing(const MasterLine& line) {
  return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + static_cast<char>(line.parity) +
         std::to_string(line.stop_bits);
}

std::string speed_and_framing(const LineOptions& line) {
  return speed_and_framing(MasterLine{line.baud, 8, line.parity, line.stop_bits});
}

// SplitMix64: a small generator whose sequence is the same on every
// system and standard library, unlike the distributions of <random>.
bool FlakyDraws::fails(int address, const Flaky& flaky) {
  if (flaky.percent <= 0) return false;
  const auto entry =
      state_.try_emplace(address, (std::uint64_t{seed_} << 32) ^ static_cast<std::uint64_t>(address)).first;
  std::uint64_t z = (entry->second += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<int>(z % 100) < flaky.percent;
}

BusServer::BusServer(std::map<int, Node> nodes, const LineOptions& line) : nodes_(std::move(nodes)), line_(line) {}

namespace {

// One serving of the line: the bytes of the request being received, the
// bytes due to be sent (answers, echoes) and the noise still to send.
class Session {
 public:
  Session(const std::map<int, Node>& nodes, const LineOptions& line, int line_fd,
          const std::function<void(const Received&)>& on_request,
          const std::function<void(const ServingState&)>& on_state)
      : nodes_(nodes),
        line_(line),
        line_fd_(line_fd),
        on_request_(on_request),
        on_state_(on_state),
        char_time_(character_time(line)),
        partial_frame_gap_(std::max<Clock::duration>(frame_gap, char_time_ * 7 / 2)),
        noise_left_(line.noise_bytes),
        next_poll_(Clock::now() + line.master_period) {
    if (!line_.line_from_trace.empty()) {
      trace_.emplace(line_.line_from_trace);
      // The port's own end of the pseudo-terminal, to drop what its reader
      // leaves unread (below).
      reader_fd_ = ioctl(line_fd_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
  }

  ~Session() {
    if (reader_fd_ >= 0) close(reader_fd_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Until stop_fd becomes readable or the line fails.
  void run(int stop_fd) {
    for (;;) {
      pollfd fds[2] = {{line_fd_, static_cast<short>(noise_left_ > 0 ? POLLIN | POLLOUT : POLLIN), 0},
                       {stop_fd, POLLIN, 0}};
      if (!wait(fds)) return flush_partial_frame();
      if ((fds[0].revents & POLLIN) != 0) {
        if (!read_requests()) return;
      } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return;
      }
      if (noise_left_ > 0 && (fds[0].revents & POLLOUT) != 0) send_noise();
      poll_next_node();
      if (!send_what_is_due()) return;
    }
  }

 private:
  // Polls until the line or stop_fd has something or the next deadline
  // comes: a byte due, or the end of a partial frame. False: stop.
  bool wait(pollfd (&fds)[2]) const {
    Clock::time_point wake = Clock::time_point::max();
    if (!pending_.empty()) wake = pending_.front().due;
    if (!received_.empty()) wake = std::min(wake, last_byte_ + partial_frame_gap_);
    if (master_may_poll()) wake = std::min(wake, next_poll());
    if (on_state_) on_state_(ServingState{bytes_read_, last_byte_, wake});
    timespec timeout{};
    timespec* deadline = nullptr;  // none: until something arrives
    if (wake != Clock::time_point::max()) {
      const auto left = std::max(Clock::duration::zero(), wake - Clock::now());
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
      deadline = &timeout;
    }
    if (ppoll(fds, 2, deadline, nullptr) < 0 && errno != EINTR) return false;
    return fds[1].revents == 0;
  }

  // Reads what the line holds and handles every whole request in it. False:
  // the line is closed or failed.
  bool read_requests() {
    std::uint8_t buffer[512];
    const ssize_t count = read(line_fd_, buffer, sizeof buffer);
    if (count <= 0) return false;
    last_byte_ = Clock::now();
    bytes_read_ += static_cast<std::size_t>(count);
    if (received_.empty()) first_byte_ = last_byte_;
    received_.insert(received_.end(), buffer, buffer + count);
    while (const auto length = request_length(received_)) {
      if (received_.size() < *length) break;
      const Bytes frame(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(*length));
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(*length));
      // The master put the frame on the wire when its first byte came.
      handle(frame, first_byte_);
      first_byte_ = last_byte_;
    }
    return true;
  }

  // Bytes of a frame still coming when the serving stops are logged too:
  // the log holds every byte received.
  void flush_partial_frame() {
    if (received_.empty()) return;
    handle(received_, Clock::now());
    received_.clear();
  }

  // The bus's own master polls only while the line is quiet: nothing of
  // another frame is being received or still to be sent.
  bool master_may_poll() const {
    const bool polls = line_.master_period > Clock::duration::zero() || poll_in_silence_;
    return polls && !nodes_.empty() && pending_.empty() && received_.empty();
  }

  // When the bus's own master asks next: once its period has passed, or at
  // the moment set after a request no node answers.
  Clock::time_point next_poll() const {
    if (poll_in_silence_) return *poll_in_silence_;
    return line_.master_period > Clock::duration::zero() ? next_poll_ : Clock::time_point::max();
  }

  // The bus's own master asks the next node when its time has come: its
  // request and the node's answer go out on the line, as the port at its
  // settings hears them.
  void poll_next_node() {
    const auto now = Clock::now();
    if (!master_may_poll() || now < next_poll()) return;
    if (poll_in_silence_) {
      poll_in_silence_.reset();
    } else {
      next_poll_ = now + line_.master_period;
    }
    auto node = nodes_.upper_bound(last_polled_);
    if (node == nodes_.end()) node = nodes_.begin();
    last_polled_ = node->first;
    drop_unread();
    const Bytes request = with_crc({static_cast<std::uint8_t>(node->first), 4, 0, 0, 0, 5});
    std::string note;
    const std::optional<MasterLine> port = master_line(now, note);
    const bool as_nodes = port ? talks_as_nodes(*port, line_) : !trace_;
    schedule(now, as_nodes ? request : garbled(request));
    // The node hears its master whatever the port is set to.
    Answer answer = answer_now(node->first, node->second, request);
    if (!as_nodes) answer.bytes = garbled(answer.bytes);
    Clock::time_point ended = now + char_time_ * request.size();
    if (!answer.bytes.empty()) ended = send_answer(answer, request.size(), now);
    // A master that asks again right after the line's last frame.
    if (line_.master_gap) next_poll_ = ended + *line_.master_gap;
  }

  // A wire keeps nothing: bytes that no receiver takes as they pass are
  // gone. The reader behind a QEMU trace is an emulated UART, which stops
  // taking bytes while the guest has the port closed, so the
  // pseudo-terminal would keep them and hand the guest, when it opens the
  // port, frames sent long before at other settings. Whatever is still
  // unread when the master asks next (a whole period after it last spoke)
  // is dropped instead.
  void drop_unread() const {
    int unread = 0;
    if (reader_fd_ >= 0 && ioctl(reader_fd_, FIONREAD, &unread) == 0 && unread > 0) (void)tcflush(reader_fd_, TCIFLUSH);
  }

  void send_noise() {
    std::uint8_t noise[256];
    const std::size_t size = std::min(sizeof noise, noise_left_);
    for (std::size_t i = 0; i < size; ++i) noise[i] = static_cast<std::uint8_t>(random_());
    const ssize_t written = write(line_fd_, noise, size);
    if (written > 0) noise_left_ -= static_cast<std::size_t>(written);
  }

  // A partial frame that has gone quiet is handled as it is; the bytes whose
  // time has come are written. False: the line failed.
  bool send_what_is_due() {
    const auto now = Clock::now();
    if (!received_.empty() && now - last_byte_ >= partial_frame_gap_) {
      handle(received_, now);  // a frame whose length its function code does not tell
      received_.clear();
    }
    while (!pending_.empty() && pending_.front().due <= now) {
      const Bytes& bytes = pending_.front().bytes;
      if (write(line_fd_, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) return false;
      pending_.pop_front();
    }
    return true;
  }

  void schedule_one(Clock::time_point due, Bytes bytes) {
    const auto later = std::upper_bound(pending_.begin(), pending_.end(), due,
                                        [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending_.insert(later, {due, std::move(bytes)});
  }

  // Answers that overlap in time interleave their bytes, as on a real bus.
  void schedule(Clock::time_point start, const Bytes& bytes) {
    if (char_time_ == Clock::duration::zero()) return schedule_one(start, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) schedule_one(start + char_time_ * (i + 1), {bytes[i]});
  }

  // The master's line: the pseudo-terminal's, or the latest the trace names
  // when the request arrived (`note` then says so, for the log).
  std::optional<MasterLine> master_line(Clock::time_point arrived_at, std::string& note) {
    if (!trace_) return port_line(line_fd_);
    const auto event = trace_->latest();
    if (!event) return std::nullopt;
    note = " (line from the trace";
    if (event->stamp) {
      const auto arrived = std::chrono::system_clock::now() - (Clock::now() - arrived_at);
      const auto before =
          std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()) - *event->stamp;
      char text[80];
      const std::chrono::duration<double, std::milli> before_ms = before;
      (void)std::snprintf(text, sizeof text, ", set %.1f ms before the request", before_ms.count());
      note += text;
    }
    note += ")";
    return event->line;
  }

  // A node's answer as a master at other settings hears it: garbage, or
  // nothing at all. The log says why.
  void heard_at_other_settings(const std::optional<MasterLine>& master, Answer& answer, Received& record) const {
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

  // A real slave starts once the request is off the wire and the silence
  // that ends it has passed. The pseudo-terminal carries the request at
  // once, so its wire time counts from `arrived_at`. Returns when the
  // answer's last byte is off the wire.
  Clock::time_point send_answer(const Answer& answer, std::size_t request_size, Clock::time_point arrived_at) {
    const auto silence = answer.turnaround ? Clock::duration(*answer.turnaround) : Clock::duration(turnaround(line_));
    const auto start = arrived_at + char_time_ * request_size + silence + answer.delay;
    schedule(start, answer.bytes);
    // A babbling node: noise, paced as the line would carry it (one byte a
    // millisecond on an unpaced line).
    const Clock::duration step = char_time_ > Clock::duration::zero() ? char_time_ : std::chrono::milliseconds(1);
    const auto noise_start = start + char_time_ * answer.bytes.size();
    for (auto after = step; after <= answer.noise_after; after += step) {
      schedule_one(noise_start + after, {static_cast<std::uint8_t>(random_())});
    }
    return noise_start;
  }

  // What the node answers this time: a flaky node fails now and then.
  Answer answer_now(int slave, const Node& node, const Bytes& request) {
    if (!flaky_.fails(slave, node.flaky)) return answer_request(slave, node, request);
    Node failing = node;
    failing.fault = node.flaky.fault;
    Answer answer = answer_request(slave, failing, request);
    answer.summary += " (flaky)";
    return answer;
  }

  // One frame from the master: echoed when the adapter echoes, answered by
  // its node when the master's line lets the node hear it, and logged.
  void handle(const Bytes& frame, Clock::time_point arrived_at) {
    if (line_.echo) schedule_one(arrived_at, frame);
    Received record{std::chrono::system_clock::now(), frame, {}};
    const auto node = frame.size() >= 4 ? nodes_.find(frame[0]) : nodes_.end();
    if (!crc_matches(frame)) {
      record.answered = "ignored (bad CRC)";
    } else if (node == nodes_.end()) {
      record.answered = "ignored (no node at this address)";
      // The port's master now waits for an answer: the bus's own may talk.
      if (line_.master_in_silence) {
        poll_in_silence_ = arrived_at + char_time_ * frame.size() + *line_.master_in_silence;
      }
    } else {
      Answer answer = answer_now(frame[0], node->second, frame);
      record.answered = answer.summary;
      std::string note;
      const std::optional<MasterLine> master = master_line(arrived_at, note);
      // A pseudo-terminal whose settings cannot be read checks nothing; a
      // trace that names none yet is no match.
      const bool as_nodes = master ? talks_as_nodes(*master, line_) : !trace_;
      if (!as_nodes) heard_at_other_settings(master, answer, record);
      record.answered += note;
      if (!answer.bytes.empty()) send_answer(answer, frame.size(), arrived_at);
    }
    on_request_(record);
  }

  const std::map<int, Node>& nodes_;
  const LineOptions& line_;
  int line_fd_;
  const std::function<void(const Received&)>& on_request_;
  const std::function<void(const ServingState&)>& on_state_;
  std::size_t bytes_read_ = 0;
  Clock::duration char_time_;
  Clock::duration partial_frame_gap_;
  std::size_t noise_left_;
  std::mt19937 random_{12345};
  FlakyDraws flaky_{line_.seed};
  Bytes received_;
  Clock::time_point first_byte_;  // of the bytes in `received_`
  Clock::time_point last_byte_;
  std::deque<Pending> pending_;  // kept in due order
  std::optional<TraceFollower> trace_;
  int reader_fd_ = -1;  // the port's end, where the line follows a trace
  Clock::time_point next_poll_;  // when the bus's own master asks next
  std::optional<Clock::time_point> poll_in_silence_;  // when it asks in a silence the port waits through
  int last_polled_ = 0;          // the address it asked last
};

}  // namespace

void BusServer::serve(int line_fd, int stop_fd, const std::function<void(const Received&)>& on_request,
                      const std::function<void(const ServingState&)>& on_state) const {
  // The line keeps its own times however busy the machine is: the thread
  // that serves it runs at real-time priority where the system allows it
  // (as root), while a master beside it keeps the priority it has.
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  // Writes must never stall the bus: under a flood of noise a full line
  // drops bytes, as a real one would garble them.
  fcntl(line_fd, F_SETFL, fcntl(line_fd, F_GETFL) | O_NONBLOCK);
  Session(nodes_, line_, line_fd, on_request, on_state).run(stop_fd);
}

}  // namespace boardscan::sim
