#include "rtu/rtu_master.h"

#include <array>
#include <cerrno>

#include <boardscan/failures.h>
#include "rtu/answer_finder.h"
#include "rtu/rtu_failure_text.h"
#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int most_registers_at_once = 125;

// Bytes of an answer of `count` registers: address, function, byte count, CRC.
std::size_t answer_length(int count) { return 5 + 2 * static_cast<std::size_t>(count); }

PortFailure port_failure(PortTrouble trouble) {
  LinkVerdict verdict;
  verdict.kind = FailureKind::port;
  verdict.port = std::move(trouble);
  return PortFailure(describe(verdict));
}

rtu::Micros since(Clock::time_point start, Clock::time_point moment) {
  return std::chrono::duration_cast<rtu::Micros>(moment - start);
}

class RtuNode final : public ModbusNode {
 public:
  RtuNode(RtuMaster& master, std::string device, int slave)
      : master_(master), device_(std::move(device)), slave_(slave) {}

  std::vector<std::uint16_t> read_input_registers(int first, int count) override {
    return master_.read_input_registers(device_, slave_, first, count);
  }

 private:
  RtuMaster& master_;
  std::string device_;
  int slave_;
};

}  // namespace

RtuMaster::RtuMaster(LineSettings settings) : settings_(settings) {}
RtuMaster::~RtuMaster() = default;

std::unique_ptr<ModbusNode> RtuMaster::open_node(const std::string& device, int slave) {
  if (slave < 1 || slave > 247) {
    throw InvalidValueFailure("slave address " + std::to_string(slave) + " is outside 1 to 247");
  }
  open_port(device);
  return std::make_unique<RtuNode>(*this, device, slave);
}

void RtuMaster::close() {
  port_.reset();
  sent_.clear();
}

void RtuMaster::open_port(const std::string& device) {
  if (port_ && device == device_) return;
  // Name the settings the port refused, so that they can be checked.
  if (!try_open_port(device)) {
    throw port_failure({PortTrouble::Event::settings_refused, device, EINVAL, {}, {}, settings_});
  }
}

bool RtuMaster::try_open_port(const std::string& device) {
  close();
  if (device.empty()) throw port_failure({PortTrouble::Event::no_device, device, 0, {}, {}, {}});
  try {
    port_ = open_serial_port(device, settings_);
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
  if (port_ && device == device_) {
    try {
      port_->apply(settings);
    } catch (const PortError& error) {
      if (error.error_number() == EINVAL) return false;
      close();
      throw port_failure({PortTrouble::Event::failed, device, error.error_number(), {}, {}, {}});
    }
    settings_ = settings;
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

std::vector<std::uint16_t> RtuMaster::read_input_registers(const std::string& device, int slave, int first,
                                                           int count) {
  if (count < 1 || count > most_registers_at_once) {
    throw InvalidValueFailure("cannot read " + std::to_string(count) +
                              " registers at once: the count must be 1 to 125");
  }
  if (first < 0 || first > 65535 || count > 65536 - first) {
    throw InvalidValueFailure("registers from " + std::to_string(first) + " on, " + std::to_string(count) +
                              " of them, are outside 0 to 65535");
  }
  open_port(device);
  try {
    return exchange(slave, first, count);
  } catch (const PortError& error) {
    // A port that failed is opened afresh for the next node: it may have been
    // unplugged and plugged in again.
    close();
    throw port_failure({PortTrouble::Event::failed, device, error.error_number(), {}, {}, {}});
  }
}

// A node that is still talking (a late or endless answer) must not be taken
// for the next one's answer, nor talked over: the request waits for the line
// to be quiet, but never longer than a time-out, or than a whole answer
// and the quiet gap where that is longer (a late answer is waited out
// whatever the time-out). On a quiet line this costs one look at the port.
std::vector<RtuMaster::HeardAt> RtuMaster::wait_for_quiet_line(int count, std::size_t& bytes_not_kept) {
  std::vector<HeardAt> heard;
  std::size_t kept = 0;
  const auto gap = settings_.effective_quiet_gap();
  const auto longest = std::max<Clock::duration>(settings_.response_timeout,
                                                 settings_.wire_time(answer_length(count)) + gap);
  const auto limit = Clock::now() + longest;
  std::array<std::uint8_t, 256> buffer{};
  for (;;) {
    const std::size_t received = port_->read(buffer, std::min(last_heard_ + gap, limit));
    if (received == 0) break;
    last_heard_ = Clock::now();
    // A flood is listened through, but kept only as far as an exchange keeps it.
    const std::size_t keep = std::min(received, rtu::AnswerFinder::kept_bytes - kept);
    bytes_not_kept += received - keep;
    kept += keep;
    if (keep > 0) {
      heard.emplace_back(last_heard_, rtu::Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep)));
    }
    if (last_heard_ >= limit) break;
  }
  return heard;
}

std::vector<std::uint16_t> RtuMaster::exchange(int slave, int first, int count) {
  ExchangeRecord record;
  record.slave = slave;
  record.settings = settings_;
  std::size_t not_kept_before = 0;
  const std::vector<HeardAt> before = wait_for_quiet_line(count, not_kept_before);

  const rtu::Bytes request = rtu::read_input_registers_request(slave, first, count);
  // Times count from handing the request to the port; the time-out from the
  // end of its wire time.
  const auto sent = Clock::now();
  port_->write(request);
  const std::set<rtu::Bytes> sent_before = sent_;
  const rtu::ExchangeTiming timing = rtu::exchange_timing(settings_, request.size());
  const auto deadline = sent + timing.deadline();
  rtu::AnswerFinder finder(request, sent_before, timing);
  sent_.insert(request);

  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    const auto looked = Clock::now();
    const auto until = finder.listen_until(since(sent, looked));
    if (!until) break;
    const std::size_t received = port_->read(buffer, sent + *until);
    if (received == 0) continue;
    last_heard_ = Clock::now();
    // Bytes found by a look that began before the deadline may have arrived
    // before it: on a busy machine the program wakes late, and an answer
    // begun in time must not be taken for a late one.
    const auto at = looked < deadline && last_heard_ >= deadline ? deadline - rtu::Micros{1} : last_heard_;
    finder.heard(since(sent, at), std::span(buffer).first(received));
  }

  rtu::Reading reading = finder.reading();
  if (observer_) {
    std::vector<rtu::Heard> heard_before;
    heard_before.reserve(before.size());
    for (const auto& [moment, bytes] : before) heard_before.push_back({since(sent, moment), bytes});
    record.before =
        rtu::split_frames(heard_before, {{}, -1, sent_before, settings_.frame_gap(), settings_.byte_gap()});
    record.frames = finder.frames();
    record.failure = reading.failure;
    record.bytes_not_kept = not_kept_before + finder.bytes_not_kept();
    observer_(record);
  }
  if (reading.verdict) throw CommunicationFailure(reading.failure, reading.verdict->kind);
  return std::move(reading.registers);
}

}  // namespace boardscan
