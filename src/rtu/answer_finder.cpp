#include "rtu/answer_finder.h"

#include <algorithm>


namespace boardscan::rtu {

namespace {

constexpr std::uint8_t exception_answer_function = 4 | 0x80;

}  // namespace

ExchangeTiming exchange_timing(const LineSettings& settings, std::size_t request_length) {
  return {settings.wire_time(request_length), settings.response_timeout, settings.character_time(), settings.byte_gap(),
          settings.frame_gap()};
}

AnswerFinder::AnswerFinder(const Bytes& request, std::set<Bytes> sent_before, ExchangeTiming timing)
    : listening_{request, request.at(0), std::move(sent_before), timing.quiet_gap, timing.byte_gap, timing.deadline()},
      register_count_((request.at(4) << 8) | request.at(5)),
      timing_(timing) {}

void AnswerFinder::heard(Micros at, std::span<const std::uint8_t> bytes) {
  const std::size_t room = kept_bytes - std::min(kept_bytes, stream_.size());
  const auto kept = bytes.first(std::min(room, bytes.size()));
  dropped_ += bytes.size() - kept.size();
  if (kept.empty()) return;
  if (!arrival_.empty() && at - arrival_.back() >= timing_.byte_gap) after_gap_ = stream_.size();
  heard_.push_back({at, Bytes(kept.begin(), kept.end())});
  stream_.insert(stream_.end(), kept.begin(), kept.end());
  arrival_.insert(arrival_.end(), kept.size(), at);
  if (!answered()) look_for_answer();
}

// An adapter that echoes sends our request back first, byte for byte.
std::size_t AnswerFinder::echo_end() const {
  const Bytes& request = listening_.request;
  const std::size_t common = std::min(stream_.size(), request.size());
  if (!std::equal(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(common), request.begin())) return 0;
  return common == request.size() ? common : std::string::npos;
}

std::optional<std::size_t> AnswerFinder::needed_length(std::size_t start) const {
  if (start + 1 >= stream_.size()) return std::nullopt;
  if (stream_[start + 1] == exception_answer_function) return 5;
  if (start + 2 >= stream_.size()) return std::nullopt;
  return 5 + std::size_t{stream_[start + 2]};
}

// Could this start still become the answer asked for? Used only to decide
// whether to wait past the time-out for the rest of it.
bool AnswerFinder::plausible(std::size_t start) const {
  if (start + 1 < stream_.size() && stream_[start + 1] != 4 && stream_[start + 1] != exception_answer_function) {
    return false;
  }
  const auto length = needed_length(start);
  return !length || stream_[start + 1] == exception_answer_function ||
         *length == 5 + 2 * static_cast<std::size_t>(register_count_);
}

// Another master's request to this slave, for function 4, just before: what
// follows is the slave's answer to that master.
bool AnswerFinder::answers_other_master(std::size_t start) const {
  constexpr std::size_t request_length = 8;
  if (start < request_length) return false;
  const auto before = std::span(stream_).subspan(start - request_length, request_length);
  if (before[0] != listening_.slave || before[1] != 4 || !crc_matches(before)) return false;
  const Bytes other(before.begin(), before.end());
  return other != listening_.request && listening_.sent_before.count(other) == 0;
}

// Every position that starts with this slave's address may begin the answer,
// as long as the function code that follows is 4 or its exception; the first
// whose CRC holds is it. Bytes that may still be our echo are candidates too,
// as an answer begins with the same two bytes as the request, but they are
// judged only once the echo is told apart.
void AnswerFinder::look_for_answer() {
  for (; scanned_ < stream_.size(); ++scanned_) {
    if (stream_[scanned_] == listening_.slave) open_.push_back({scanned_, arrival_[scanned_]});
  }
  const std::size_t echo = echo_end();
  if (echo == std::string::npos) return;  // still hearing what may be our echo
  std::erase_if(open_, [&](const Candidate& candidate) {
    if (answered()) return false;
    if (candidate.start < echo) return true;  // inside the echo
    if (candidate.start + 1 < stream_.size()) {
      const std::uint8_t function = stream_[candidate.start + 1];
      if (function != 4 && function != exception_answer_function) return true;
    }
    const auto length = needed_length(candidate.start);
    if (!length || candidate.start + *length > stream_.size()) return false;  // not complete yet
    if (!crc_matches(std::span(stream_).subspan(candidate.start, *length))) return true;
    if (answers_other_master(candidate.start)) return true;
    if (plausible(candidate.start)) {
      answer_start_ = candidate.start;
      answer_length_ = *length;
    } else if (!other_count_start_) {
      other_count_start_ = candidate.start;
      other_count_length_ = *length;
    }
    return true;
  });
}

Micros AnswerFinder::last_moment() const {
  const auto longest_answer = 5 + 2 * static_cast<std::int64_t>(register_count_);
  return timing_.deadline() + (longest_answer - 1) * std::max(timing_.byte_gap, Micros{1});
}

std::optional<Micros> AnswerFinder::listen_until(Micros now) const {
  if (answered()) return std::nullopt;
  const Micros deadline = timing_.deadline();
  if (now < deadline) return deadline;
  if (arrival_.empty()) return std::nullopt;
  // An answer that began in time is heard to its end, as long as its bytes
  // keep coming within the byte gap.
  const Micros until = std::min(arrival_.back() + timing_.byte_gap, last_moment());
  if (now >= until) return std::nullopt;
  for (const Candidate& candidate : open_) {
    if (candidate.at < deadline && candidate.start >= after_gap_ && plausible(candidate.start)) return until;
  }
  return std::nullopt;
}

Reading AnswerFinder::reading() const {
  LinkVerdict verdict;
  const auto failed = [](LinkVerdict found) {
    std::string text = describe(found);
    return Reading{{}, std::move(found), std::move(text)};
  };
  if (!answered() && !other_count_start_) return failed(silence_verdict(frames(), timing_.response_timeout));
  const auto answer = answered() ? std::span(stream_).subspan(*answer_start_, answer_length_)
                                 : std::span(stream_).subspan(*other_count_start_, other_count_length_);
  if (answer[1] == exception_answer_function) {
    verdict.kind = FailureKind::exception;
    verdict.exception_code = answer[2];
    return failed(verdict);
  }
  const std::size_t byte_count = answer[2];
  if (byte_count % 2 != 0 || byte_count / 2 != static_cast<std::size_t>(register_count_)) {
    verdict.kind = FailureKind::wrong_count;
    verdict.byte_count = answer[2];
    verdict.registers_asked = register_count_;
    return failed(verdict);
  }
  Reading reading;
  for (std::size_t i = 0; i < byte_count / 2; ++i) {
    reading.registers.push_back(static_cast<std::uint16_t>((answer[3 + 2 * i] << 8) | answer[4 + 2 * i]));
  }
  return reading;
}

std::vector<Frame> AnswerFinder::frames() const {
  std::vector<Frame> frames = {{Micros{0}, listening_.request, FrameRole::request}};
  for (Frame& frame : split_frames(heard_, listening_)) {
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace boardscan::rtu
