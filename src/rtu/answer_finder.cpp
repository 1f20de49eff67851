#include "rtu/answer_finder.h"

#include <algorithm>

#include "rtu/line_timing.h"


namespace boardscan::rtu {

namespace {

using modbus::answers_function;
using modbus::is_exception;

// A frame's length for a PDU of `pdu_length`: address and CRC around it.
std::size_t frame_length(std::size_t pdu_length) { return 1 + pdu_length + 2; }

}  // namespace

ExchangeTiming exchange_timing(const LineSettings& settings, std::size_t request_length) {
  return {settings.wire_time(request_length), settings.response_timeout, settings.character_time(), byte_gap(settings),
          frame_gap(settings)};
}

AnswerFinder::AnswerFinder(const Bytes& request, std::set<Bytes> sent_before, ExchangeTiming timing,
                           const HeardBefore& heard)
    : listening_{request,         request.at(0),   std::move(sent_before), heard.echoes,   heard.echo_owed,
                 timing.echo_by(), heard.other_request, timing.frame_gap, timing.byte_gap, timing.deadline()},
      function_(request.at(1)),
      asked_length_(modbus::asked_answer_length(pdu_of(request))),
      longest_answer_(frame_length(modbus::longest_answer_length(pdu_of(request)))),
      timing_(timing) {
  if (asked_length_) asked_length_ = frame_length(*asked_length_);
}

void AnswerFinder::heard(Micros at, std::span<const std::uint8_t> bytes) {
  const std::size_t before = stream_.size();
  stream_.heard(at, bytes);
  if (stream_.size() == before) return;
  if (before > 0 && stream_.silence_before(before, timing_.byte_gap)) after_gap_ = before;
  if (!answered()) look_for_answer();
}

std::optional<std::size_t> AnswerFinder::needed_length(std::size_t start) const {
  const auto length = modbus::answer_length(std::span(stream_.bytes()).subspan(start + 1));
  if (!length) return std::nullopt;
  return *length == 0 ? 0 : frame_length(*length);
}

// An answer of this slave (complete) of the length asked (the registers or
// bits asked for), or an exception; any answer of the function asked when
// only the answer tells its length.
bool AnswerFinder::asked_count(std::size_t start, std::size_t length) const {
  return !asked_length_ || is_exception(stream_.bytes()[start + 1]) || length == *asked_length_;
}

// Another master's request to this slave, just before (of the length of a
// request of the function asked): what follows is the slave's answer to
// that master.
bool AnswerFinder::answers_other_master(std::size_t start, std::size_t answer_length) const {
  const std::size_t length = frame_length(modbus::request_length(std::span(&function_, 1)).value_or(0));
  const auto answer = std::span(stream_.bytes()).subspan(start, answer_length);
  // First of all: after another master's request heard before ours.
  if (start == 0) return other_masters_exchange(Frame{Micros{0}, listening_.other_request, FrameRole::other_master}, answer);
  if (start < length) return false;
  const std::size_t request_start = start - length;
  const auto request_bytes = std::span(stream_.bytes()).subspan(request_start, length);
  const Frame request{stream_.latest(request_start), Bytes(request_bytes.begin(), request_bytes.end()),
                      echo_at(stream_, request_start, length, listening_) ? FrameRole::echo : FrameRole::other_master,
                      stream_.earliest(request_start)};
  return other_masters_exchange(request, answer);
}

// Every position that starts with this slave's address may begin the answer,
// as long as the function code that follows is the one asked or its
// exception; the first whose CRC holds is it. Bytes that may still be our echo are candidates too,
// as an answer begins with the same two bytes as the request, but they are
// judged only once the echo is told apart.
void AnswerFinder::look_for_answer() {
  const Bytes& line_bytes = stream_.bytes();
  for (; scanned_ < line_bytes.size(); ++scanned_) {
    if (line_bytes[scanned_] == listening_.slave) open_.push_back(scanned_);
  }
  const auto echo = echo_length(stream_, listening_, true);
  if (!echo) return;  // still hearing what may be our echo
  std::erase_if(open_, [&](std::size_t start) {
    if (answered()) return false;
    if (start < *echo) return true;  // inside the echo
    if (stream_.earliest(start) >= timing_.deadline()) return true;  // begun after the time-out: a late one
    if (start + 1 < line_bytes.size()) {
      const std::uint8_t function = line_bytes[start + 1];
      if (!answers_function(function_, function)) return true;
    }
    const auto length = needed_length(start);
    if (!length) return false;  // not complete yet
    if (*length == 0) return true;  // cannot be an answer: longer than any frame
    if (start + *length > line_bytes.size()) return false;  // not complete yet
    if (!crc_matches(std::span(line_bytes).subspan(start, *length))) return true;
    if (answers_other_master(start, *length)) return true;
    if (asked_count(start, *length)) {
      answer_start_ = start;
      answer_length_ = *length;
    } else if (!other_count_start_) {
      other_count_start_ = start;
      other_count_length_ = *length;
    }
    return true;
  });
}

// An answer of this slave that can have begun in time and may still be
// coming: no silence of the byte gap since its first byte.
bool AnswerFinder::answer_in_progress() const {
  // Three bytes of the request or more are its echo, whatever may follow.
  const std::size_t echo = *echo_length(stream_, listening_, false);
  return std::any_of(open_.begin(), open_.end(), [&](std::size_t start) {
    return start >= echo && start >= after_gap_ && stream_.earliest(start) < timing_.deadline();
  });
}

Micros AnswerFinder::last_moment() const {
  return timing_.deadline() + (static_cast<std::int64_t>(longest_answer_) - 1) * std::max(timing_.byte_gap, Micros{1});
}

std::optional<Micros> AnswerFinder::listen_until() const {
  if (answered()) return std::nullopt;
  const auto look = stream_.last_look();
  if (look && *look >= last_moment()) return std::nullopt;
  Micros end = timing_.deadline();
  std::optional<Micros> last_byte;
  if (!stream_.empty()) {
    last_byte = stream_.latest(stream_.size() - 1);
    end = std::max(end, *last_byte + (answer_in_progress() ? timing_.byte_gap : timing_.frame_gap));
  }
  end = std::min(end, last_moment());
  // Once, when no echo can begin any more: a copy of the request that came
  // later is no echo where the port has not shown that it echoes.
  if (!listening_.echoes && (!look || *look < listening_.echo_by)) end = std::min(end, listening_.echo_by);
  const auto quiet = stream_.quiet_at();
  if (quiet && *quiet >= end) return std::nullopt;
  // Bytes were the last thing read: look again when the line may have fallen
  // quiet after them, so that the silence between frames is seen.
  if (last_byte && !quiet) return std::min(end, *last_byte + timing_.frame_gap);
  return end;
}

// The asked slave's answer of the function asked whose own bytes tell no
// length that holds (Read Device Identification's objects that run past
// the answer, or fewer than they announce), but which is a frame all the
// same: begun in time, its CRC valid up to where the line fell quiet for
// the frame gap (or to the end of what was heard). Its content is the Modbus
// layer's to judge, not the line's.
std::optional<std::pair<std::size_t, std::size_t>> AnswerFinder::frame_told_by_its_crc() const {
  if (function_ != modbus::encapsulated_interface) return std::nullopt;
  const Bytes& line_bytes = stream_.bytes();
  const std::size_t echo = *echo_length(stream_, listening_, false);
  for (std::size_t start = echo; start + 4 <= line_bytes.size(); ++start) {
    if (line_bytes[start] != listening_.slave || line_bytes[start + 1] != function_ ||
        stream_.earliest(start) >= timing_.deadline()) {
      continue;
    }
    for (std::size_t end = start + 4; end <= line_bytes.size(); ++end) {
      if (end < line_bytes.size() && !stream_.silence_before(end, timing_.frame_gap)) continue;
      if (crc_matches(std::span(line_bytes).subspan(start, end - start))) return std::pair(start, end - start);
      break;
    }
  }
  return std::nullopt;
}

Reading AnswerFinder::reading() const {
  if (!answered() && !other_count_start_) {
    if (const auto told = frame_told_by_its_crc()) {
      const auto pdu = pdu_of(std::span(stream_.bytes()).subspan(told->first, told->second));
      return {std::nullopt, {}, Bytes(pdu.begin(), pdu.end())};
    }
    LinkVerdict verdict = silence_verdict(frames(), listening_.slave, timing_.response_timeout);
    std::string text = describe(verdict);
    return {std::move(verdict), std::move(text), {}};
  }
  const std::size_t start = answered() ? *answer_start_ : *other_count_start_;
  const auto answer = std::span(stream_.bytes()).subspan(start, answered() ? answer_length_ : other_count_length_);
  const auto pdu = pdu_of(answer);
  const Micros began = std::max(Micros{0}, stream_.latest(start) - timing_.request_end - timing_.character_time);
  return {std::nullopt, {}, Bytes(pdu.begin(), pdu.end()), began};
}

std::optional<std::size_t> AnswerFinder::whole_echo() const {
  const Bytes& line_bytes = stream_.bytes();
  const Bytes& request = listening_.request;
  const auto copy = std::search(line_bytes.begin(), line_bytes.end(), request.begin(), request.end());
  if (copy == line_bytes.end()) return std::nullopt;
  const auto start = static_cast<std::size_t>(copy - line_bytes.begin());
  if (!echo_at(stream_, start, request.size(), listening_)) return std::nullopt;
  return start;
}

bool AnswerFinder::echo_heard() const { return *echo_length(stream_, listening_, false) > 0 || whole_echo(); }

bool AnswerFinder::echo_proven() const {
  const auto start = whole_echo();
  return start && stream_.latest(*start + listening_.request.size() - 1) <= listening_.echo_by;
}

std::vector<Frame> AnswerFinder::frames() const {
  std::vector<Frame> frames = {{Micros{0}, listening_.request, FrameRole::request}};
  for (Frame& heard_frame : split_frames(stream_, listening_)) {
    frames.push_back(std::move(heard_frame));
  }
  return frames;
}

}  // namespace boardscan::rtu
