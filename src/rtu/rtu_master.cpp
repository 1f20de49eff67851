#include "rtu/rtu_master.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <boardscan/failures.h>
#include "modbus/pdu.h"
#include "rtu/answer_finder.h"
#include "rtu/bus_listener.h"
#include "rtu/line_timing.h"
#include "rtu/rtu_failure_text.h"
#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = std::chrono::steady_clock;

// How long one read waits while listening, so that the listener hears of
// the time passing (and may end it) even on a quiet line.
constexpr std::chrono::milliseconds listening_slice{200};

bool other_masters(const rtu::Frame& frame) { return frame.role == rtu::FrameRole::other_master; }

PortFailure port_failure(PortTrouble trouble) {
  LinkVerdict verdict;
  verdict.kind = FailureKind::port;
  verdict.port = std::move(trouble);
  return PortFailure(describe(verdict));
}

// What the line of `device` does not let the master do, refused before
// anything is opened or sent.
void refuse_unless(bool can, const std::string& what, const std::string& device, const std::string& set_on) {
  if (!can) throw InvalidValueFailure("cannot " + what + " " + device + ": " + set_on + " sets its own line");
}

rtu::Micros since(Clock::time_point start, Clock::time_point moment) {
  return std::chrono::duration_cast<rtu::Micros>(moment - start);
}

}  // namespace

RtuMaster::RtuMaster(LineSettings settings, PortOpener open) : Link(settings), open_(std::move(open)) {}
RtuMaster::~RtuMaster() = default;

PortAbilities RtuMaster::abilities(const std::string& device) const {
  const LineControl line = line_control(device);
  return {true, line.settings, line.settings, true, line.rs485};
}

void RtuMaster::close() {
  port_.reset();
  sent_.clear();
  // The next port opened may be another adapter.
  heard_ = {};
}

void RtuMaster::open_port(const std::string& device) {
  if (port_ && device == device_) return;
  const LineControl line = line_control(device);
  refuse_unless(line.rs485 || !settings_.rs485, "switch RS485 mode through", device, line.set_on);
  // Name the settings the port refused, so that they can be checked.
  if (!try_open_port(device)) {
    throw port_failure({PortTrouble::Event::settings_refused, device, EINVAL, {}, {}, settings_});
  }
}

bool RtuMaster::try_open_port(const std::string& device) {
  close();
  if (device.empty()) throw port_failure({PortTrouble::Event::no_device, device, 0, {}, {}, {}});
  try {
    port_ = open_ ? open_(device, settings_) : open_serial_port(device, settings_);
  } catch (const PortError& error) {
    if (error.error_number() == EINVAL) return false;
    throw port_failure({PortTrouble::Event::open_refused, device, error.error_number(), error.owner_group(),
                        error.owner_user(), {}});
  }
  device_ = device;
  // Nothing heard yet: the first request waits only if bytes are waiting.
  last_heard_ = Clock::time_point{};
  return true;
}

bool RtuMaster::use_line_settings(const std::string& device, const LineSettings& settings) {
  const LineControl line = line_control(device);
  refuse_unless(line.settings, "set or search the line settings of", device, line.set_on);
  refuse_unless(line.rs485 || !settings.rs485, "switch RS485 mode through", device, line.set_on);
  if (port_ && device == device_) {
    try {
      port_->apply(settings);
    } catch (const PortError& error) {
      if (error.error_number() == EINVAL) return false;
      close();
      throw port_failure({PortTrouble::Event::failed, device, error.error_number(), {}, {}, {}});
    }
    settings_ = settings;
    // Requests sent at other settings are not this line's earlier requests:
    // the nodes could not read them, and their answers cannot be late ones.
    sent_.clear();
    heard_ = {heard_.echoes, {}, {}};
    return true;
  }
  const LineSettings previous = settings_;
  settings_ = settings;
  try {
    if (try_open_port(device)) return true;
  } catch (...) {
    settings_ = previous;
    throw;
  }
  settings_ = previous;
  return false;
}

modbus::Bytes RtuMaster::transact(const std::string& device, int slave, const modbus::Bytes& request) {
  last_answer_time_.reset();
  rtu::Reading reading = exchange_on(device, rtu::frame(slave, request),
                                     1 + modbus::longest_answer_length(request) + 2);
  last_answer_time_ = reading.answer_time;
  if (reading.verdict) throw CommunicationFailure(reading.failure, reading.verdict->kind, reading.verdict->late_from);
  return std::move(reading.answer);
}

rtu::Reading RtuMaster::exchange_on(const std::string& device, const rtu::Bytes& request, std::size_t longest_answer) {
  open_port(device);
  try {
    return exchange(request, longest_answer);
  } catch (const PortError& error) {
    // A port that failed is opened afresh for the next node: it may have been
    // unplugged and plugged in again.
    close();
    throw port_failure({PortTrouble::Event::failed, device, error.error_number(), {}, {}, {}});
  }
}

Listened RtuMaster::listen(const std::string& device, std::chrono::milliseconds duration,
                           const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) {
  // Frames are placed by the line's timing, at settings known to be the
  // line's: those set from here.
  const LineControl line = line_control(device);
  refuse_unless(line.settings, "listen to the line of", device, line.set_on);
  open_port(device);
  rtu::BusListener listener(settings_);
  const auto start = Clock::now();
  // The frames handed on, shown to the observer first.
  const auto observed = [&](std::vector<HeardFrame> frames) {
    if (heard_observer_ && !frames.empty()) heard_observer_({settings_, start, frames});
    return frames;
  };
  const auto end = start + duration;
  try {
    // Characters with a parity or framing error break their frames while
    // listening, so that the wrong parity is heard as garbage.
    port_->check_characters(true);
    // The bytes of a read came after the start of the read before it, when
    // that one took all that was waiting (it did not fill its buffer): so
    // the time from a request to its answer is known to a read's length
    // while the line is read on, however seldom it is quiet.
    std::array<std::uint8_t, 512> buffer{};
    std::optional<rtu::Micros> drained_at;
    // The last read is at the end: bytes waiting then are taken too.
    for (auto now = start; now < end; now = Clock::now()) {
      auto until = std::min(end, now + listening_slice);
      if (const auto again = listener.look_again()) until = std::min(until, start + *again);
      const auto looked = Clock::now();
      const std::size_t received = port_->read(buffer, until);
      if (received == 0) {
        listener.heard(since(start, std::max(looked, until)), {});
      } else {
        last_heard_ = Clock::now();
        listener.heard(since(start, last_heard_), std::span(buffer).first(received),
                       drained_at.value_or(rtu::ByteStream::unbounded));
      }
      // Half the buffer: a device server's reads may hand over less than they took.
      drained_at = received < buffer.size() / 2 ? std::optional(since(start, looked)) : std::nullopt;
      const auto listened = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (go_on && !go_on(listened, observed(listener.take_frames()))) break;
    }
    port_->check_characters(false);
  } catch (const PortError& error) {
    close();
    throw port_failure({PortTrouble::Event::failed, device, error.error_number(), {}, {}, {}});
  } catch (...) {
    // The caller's go_on failed: the port stays open, checking as before.
    try {
      port_->check_characters(false);
    } catch (const PortError&) {
      close();
    }
    throw;
  }
  listener.finish();
  return {settings_, observed(listener.take_frames()), listener.bytes_not_kept(),
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// One read of the port until `deadline`, told to `heard` with times from
// `start`: the bytes with the moment the read returned them, or none, a look
// that found nothing waiting at the later of its start and the deadline.
// Returns whether bytes came.
template <typename Listener>
bool RtuMaster::read_port(Clock::time_point start, Clock::time_point deadline, Listener& heard) {
  std::array<std::uint8_t, 512> buffer{};
  const auto looked = Clock::now();
  const std::size_t received = port_->read(buffer, deadline);
  if (received == 0) {
    heard.heard(since(start, std::max(looked, deadline)), {});
    return false;
  }
  last_heard_ = Clock::now();
  heard.heard(since(start, last_heard_), std::span(buffer).first(received));
  return true;
}

// A node that is still talking (a late or endless answer) must not be taken
// for the next one's answer, nor talked over: the request waits for the line
// to be quiet, but never longer than a time-out, or than a whole answer
// and the quiet gap where that is longer (a late answer is waited out
// whatever the time-out). On a quiet line this costs one look at the port.
// Times count from `start`.
rtu::ByteStream RtuMaster::wait_for_quiet_line(std::size_t longest_answer, Clock::time_point start) {
  rtu::ByteStream heard;
  const auto gap = rtu::effective_quiet_gap(settings_);
  const auto longest = std::max<Clock::duration>(settings_.response_timeout,
                                                 settings_.wire_time(longest_answer) + gap);
  const auto limit = start + longest;
  while (read_port(start, std::min(last_heard_ + gap, limit), heard)) {
    if (last_heard_ >= limit) break;
  }
  return heard;
}

// What the line carried: the late echoes heard are owed no more; another
// master's request heard last may be answered in what is heard next.
void RtuMaster::learn_from(const std::vector<rtu::Frame>& frames) {
  for (const rtu::Frame& frame : frames) {
    if (frame.role == rtu::FrameRole::echo) heard_.echo_owed.erase(frame.bytes);
  }
  if (frames.empty()) return;
  const rtu::Frame& last = frames.back();
  const bool unanswered = last.role == rtu::FrameRole::other_master && last.address() != 0 && rtu::fits_request(last.bytes) &&
                          rtu::crc_matches(last.bytes);
  heard_.other_request = unanswered ? last.bytes : rtu::Bytes{};
}

rtu::Reading RtuMaster::exchange(const rtu::Bytes& request, std::size_t longest_answer) {
  RtuExchange record;
  record.slave = request.at(0);
  record.settings = settings_;
  const auto waited_from = Clock::now();
  const rtu::ByteStream before = wait_for_quiet_line(longest_answer, waited_from);

  port_->write(request);
  // Times count from the request handed to the port, the time-out from the
  // end of its wire time. Taken once the write has returned: a program held
  // up in between then counts the time-out from later, never from earlier.
  const auto sent = Clock::now();
  const std::set<rtu::Bytes> sent_before = sent_;
  rtu::ExchangeTiming timing = rtu::exchange_timing(settings_, request.size());
  // Behind a device server the request reaches the line, and the answer
  // comes back, a network round trip later than on a port of this computer:
  // the time-out stays the node's and counts from the request's end on the
  // line, which the round trip (taken when the connection was made) puts
  // that much later.
  timing.request_end += std::chrono::duration_cast<rtu::Micros>(port_->round_trip());
  rtu::Listening waited;  // what the quiet-line wait was listening for: no request yet
  waited.sent_before = sent_before;
  waited.echoes = heard_.echoes;
  waited.echo_owed = heard_.echo_owed;
  waited.other_request = heard_.other_request;
  waited.frame_gap = rtu::frame_gap(settings_);
  waited.byte_gap = rtu::byte_gap(settings_);
  std::vector<rtu::Frame> heard_before = rtu::split_frames(before, waited);
  learn_from(heard_before);
  rtu::AnswerFinder finder(request, sent_before, timing, heard_);
  sent_.insert(request);

  // What the finder is told is only what the port showed: bytes with the
  // moment their read returned, or a look that found nothing. However late
  // the program wakes, the finder's verdict rests on that alone.
  while (const auto until = finder.listen_until()) (void)read_port(sent, sent + *until, finder);

  rtu::Reading reading = finder.reading();
  std::vector<rtu::Frame> heard_after = finder.frames();
  if (finder.echo_proven()) heard_.echoes = true;
  if (finder.echo_heard()) ++echoes_heard_;
  learn_from(heard_after);
  if (heard_.echoes && !finder.echo_heard()) heard_.echo_owed.insert(request);
  if (std::any_of(heard_before.begin(), heard_before.end(), other_masters) ||
      std::any_of(heard_after.begin(), heard_after.end(), other_masters)) {
    ++other_master_heard_;
  }
  if (observer_) {
    // The quiet-line wait counted from its own start; the record from the request.
    const rtu::Micros shift = since(waited_from, sent);
    record.before = std::move(heard_before);
    for (rtu::Frame& frame : record.before) {
      frame.at -= shift;
      if (frame.earliest != rtu::ByteStream::unbounded) frame.earliest -= shift;
    }
    record.frames = std::move(heard_after);
    record.sent = sent;
    // An answer that did not read as asked (an exception included) heads
    // its exchange with what it says.
    record.failure = reading.verdict ? reading.failure : modbus::read_answer(rtu::pdu_of(request), reading.answer).fault;
    record.bytes_not_kept = before.bytes_not_kept() + finder.bytes_not_kept();
    observer_(record);
  }
  return reading;
}

}  // namespace boardscan
