#include <boardscan/platform/rtu/answer_finder.h>

#include <algorithm>

#include <boardscan/platform/rtu/rtu_failure_text.h>

namespace boardscan::rtu {

namespace {

constexpr std::uint8_t exception_answer_function = 4 | 0x80;

}  // namespace

AnswerFinder::AnswerFinder(const Bytes& request, std::set<int> asked_before, ExchangeTiming timing)
    : listening_{request, request.at(0), std::move(asked_before), timing.quiet_gap, timing.response_timeout},
      register_count_((request.at(4) << 8) | request.at(5)),
      timing_(timing) {}

void AnswerFinder::heard(Micros at, std::span<const std::uint8_t> bytes) {
  const std::size_t room = kept_bytes - std::min(kept_bytes, stream_.size());
  const auto kept = bytes.first(std::min(room, bytes.size()));
  dropped_ += bytes.size() - kept.size();
  if (kept.empty()) return;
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
  if (stream_[start + 1] == exception_answer_function) return 5;
  if (start + 2 >= stream_.size()) return std::nullopt;
  return 5 + std::size_t{stream_[start + 2]};
}

// Could this start still become the answer asked for? Used only to decide
// whether to wait past the time-out for the rest of it.
bool AnswerFinder::plausible(std::size_t start) const {
  const auto length = needed_length(start);
  return !length || stream_[start + 1] == exception_answer_function ||
         *length == 5 + 2 * static_cast<std::size_t>(register_count_);
}

// Every position that starts with this slave's address and function code 4
// (or its exception) may begin the answer; the first whose CRC holds is it.
void AnswerFinder::look_for_answer() {
  const std::size_t from = echo_end();
  if (from == std::string::npos) return;  // still hearing what may be our echo
  if (scanned_ < from) scanned_ = from;
  for (; scanned_ + 1 < stream_.size(); ++scanned_) {
    const std::uint8_t function = stream_[scanned_ + 1];
    if (stream_[scanned_] == listening_.slave && (function == 4 || function == exception_answer_function)) {
      open_.push_back({scanned_, arrival_[scanned_]});
    }
  }
  std::erase_if(open_, [&](const Candidate& candidate) {
    if (answered()) return false;
    const auto length = needed_length(candidate.start);
    if (!length || candidate.start + *length > stream_.size()) return false;  // not complete yet
    if (!crc_matches(std::span(stream_).subspan(candidate.start, *length))) return true;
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

std::optional<Micros> AnswerFinder::listen_until(Micros now) const {
  if (answered()) return std::nullopt;
  if (now < timing_.response_timeout) return timing_.response_timeout;
  // An answer that began in time is heard to its end, as long as its bytes
  // keep coming; never longer than a second time-out.
  const Micros limit = std::min(arrival_.empty() ? now : arrival_.back() + timing_.byte_timeout,
                                2 * timing_.response_timeout);
  if (now >= limit) return std::nullopt;
  for (const Candidate& candidate : open_) {
    if (candidate.at < timing_.response_timeout && plausible(candidate.start)) return limit;
  }
  return std::nullopt;
}

Reading AnswerFinder::reading() const {
  if (!answered() && !other_count_start_) return {{}, silence_description(frames(), timing_.response_timeout)};
  const auto answer = answered() ? std::span(stream_).subspan(*answer_start_, answer_length_)
                                 : std::span(stream_).subspan(*other_count_start_, other_count_length_);
  if (answer[1] == exception_answer_function) return {{}, exception_answer(answer[2])};
  const std::size_t byte_count = answer[2];
  if (byte_count % 2 != 0) return {{}, "malformed answer: an odd byte count of " + std::to_string(byte_count)};
  if (byte_count / 2 != static_cast<std::size_t>(register_count_)) {
    return {{}, "answer holds " + std::to_string(byte_count / 2) + (byte_count == 2 ? " register" : " registers") +
                    " instead of " + std::to_string(register_count_)};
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
