#include "rtu/bus_listener.h"

#include <algorithm>
#include <utility>

#include "modbus/pdu.h"
#include "rtu/line_timing.h"

namespace boardscan::rtu {

BusListener::BusListener(const LineSettings& settings)
    : byte_gap_(byte_gap(settings)), frame_gap_(frame_gap(settings)), character_time_(settings.character_time()) {}

void BusListener::heard(Micros at, std::span<const std::uint8_t> bytes, Micros since) {
  if (bytes.empty()) {
    seen_quiet_ = seen_quiet_ ? std::max(*seen_quiet_, at) : at;
    burst_.heard(at, bytes);
    if (!burst_.empty()) {
      // Quiet for the byte gap after the burst's last byte: no frame of it
      // goes on. Quiet for the gap between frames after a whole valid frame:
      // the next frame has not begun.
      const Micros quiet = at - burst_.latest(burst_.size() - 1);
      if (quiet >= byte_gap_ || (quiet >= frame_gap_ && ends_with_frame())) close_burst();
    }
    if (proof_look_ && at >= *proof_look_) proof_look_.reset();
    return;
  }
  proof_look_.reset();
  burst_.heard(at, bytes, since);
  // A burst that goes on past a few frames may be a flood that fills it to
  // what a stream keeps: its room is taken at once (room that holds nothing
  // yet costs no memory), never grown step by step.
  if (burst_.size() > 2 * frame_lookahead) burst_.reserve(ByteStream::kept_bytes);
  if (burst_.taken() >= ByteStream::kept_bytes) {
    close_burst();
  } else if (burst_.size() >= std::max(2 * frame_lookahead, 4 * held_after_split_)) {
    place_frames(false);
  }
}

void BusListener::finish() { close_burst(); }

bool BusListener::ends_with_frame() const {
  const std::vector<Frame> split = split_frames(burst_, listening());
  return !split.empty() && valid_frame(split.back());
}

Listening BusListener::listening() const {
  Listening listening;
  listening.frame_gap = frame_gap_;
  listening.byte_gap = byte_gap_;
  return listening;
}

// Splits the burst and places its frames: all of them once it is closed,
// else those that the bytes still to come cannot change, letting their
// bytes go.
void BusListener::place_frames(bool closed) {
  std::size_t index = 0;
  for (const Frame& split : split_frames(burst_, listening())) {
    if (!closed && index + split.bytes.size() + frame_lookahead > burst_.size()) break;
    index += split.bytes.size();
    place(split, burst_.earliest(index - 1), burst_.latest(index - 1));
  }
  burst_.forget(index);
  held_after_split_ = burst_.size();
}

void BusListener::close_burst() {
  bytes_not_kept_ += burst_.bytes_not_kept();
  if (!burst_.empty()) {
    proof_look_ = burst_.latest(burst_.size() - 1) + frame_gap_ + character_time_;
    place_frames(true);
  }
  // The next burst's first byte came after the last look that found
  // nothing, as in one stream.
  burst_.clear();
  if (seen_quiet_) burst_.heard(*seen_quiet_, {});
}

// A valid frame answers the request waiting for its slave and function
// when it has an answer's length (another master's exchange may have come
// in between); any other valid frame of a request's length is a request,
// which then waits in place of an earlier one to the same slave and
// function. Bytes of a slave asked that form no valid frame are its answer,
// broken.
void BusListener::place(const Frame& frame, Micros end_earliest, Micros end_latest) {
  const auto bound = [](Micros moment) {
    return moment == ByteStream::unbounded ? std::nullopt : std::optional<std::chrono::microseconds>(moment);
  };
  HeardFrame placed{frame.at,           frame.bytes,        HeardRole::garbled, {}, {}, false,
                    bound(frame.earliest), bound(end_earliest), end_latest};
  const bool valid = valid_frame(frame);
  const int slave = frame.bytes[0];
  if (valid) {
    const std::uint8_t function = modbus::function_of(frame.bytes[1]);
    const auto request = waiting_.find({slave, function});
    // A copy of the request waiting is that request again, unless the
    // function's answer repeats its request (write one coil or register,
    // diagnostics).
    const bool repeated = request != waiting_.end() && frame.bytes == request->second.request && function != 5 &&
                          function != 6 && function != 8;
    if (request != waiting_.end() && !repeated && answers(request->second.request, frame.bytes) &&
        fits_answer(frame.bytes)) {
      placed.role = HeardRole::answer;
      // From the request's last character to the answer's first, less that
      // character's own time, as far as the reads bound both.
      const Waiting& asked = request->second;
      placed.answer_time_bounded = asked.end_earliest != ByteStream::unbounded;
      if (placed.answer_time_bounded) {
        placed.answer_time_least = std::max(Micros{0}, frame.earliest - asked.end_latest - character_time_);
        placed.answer_time = std::max(placed.answer_time_least, frame.at - asked.end_earliest - character_time_);
      }
      waiting_.erase(request);
    } else if (fits_request(frame.bytes)) {
      placed.role = HeardRole::request;
      // A broadcast is answered by no one.
      if (slave != 0) waiting_[{slave, function}] = {frame.bytes, end_earliest, end_latest};
    } else {
      placed.role = HeardRole::unplaced;
    }
  } else if (last_request_ && last_request_->first == slave &&
             (frame.bytes.size() < 2 || modbus::function_of(frame.bytes[1]) == last_request_->second)) {
    // Right after a request, the bytes of its slave (with its function) are
    // its broken answer; anywhere else, garbage.
    placed.role = HeardRole::broken_answer;
    waiting_.erase(*last_request_);
  }
  last_request_.reset();
  if (placed.role == HeardRole::request && slave != 0) last_request_ = {slave, frame.bytes[1]};
  frames_.push_back(std::move(placed));
}

}  // namespace boardscan::rtu
