#include "rtu/bus_listener.h"

#include <algorithm>
#include <utility>

#include "rtu/line_timing.h"

namespace boardscan::rtu {

BusListener::BusListener(const LineSettings& settings)
    : byte_gap_(byte_gap(settings)), quiet_gap_(frame_gap(settings)), character_time_(settings.character_time()) {}

void BusListener::heard(Micros at, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    seen_quiet_ = seen_quiet_ ? std::max(*seen_quiet_, at) : at;
    burst_.heard(at, bytes);
    if (burst_.empty()) return;
    // Quiet for the byte gap after the burst's last byte: no frame of it
    // goes on. Quiet for the gap between frames after a whole valid frame:
    // the next frame has not begun.
    const Micros quiet = at - burst_.latest(burst_.size() - 1);
    if (quiet >= byte_gap_ || (quiet >= quiet_gap_ && ends_with_frame())) close_burst();
    return;
  }
  burst_.heard(at, bytes);
  if (burst_.size() >= ByteStream::kept_bytes) close_burst();
}

void BusListener::finish() { close_burst(); }

bool BusListener::ends_with_frame() const {
  const std::vector<Frame> split = split_frames(burst_, listening());
  return !split.empty() && split.back().role != FrameRole::garbled && split.back().role != FrameRole::stray &&
         split.back().role != FrameRole::broken_off && split.back().role != FrameRole::late_answer;
}

Listening BusListener::listening() const {
  Listening listening;
  listening.quiet_gap = quiet_gap_;
  listening.byte_gap = byte_gap_;
  return listening;
}

void BusListener::close_burst() {
  bytes_not_kept_ += burst_.bytes_not_kept();
  if (!burst_.empty()) {
    std::size_t index = 0;
    for (const Frame& frame : split_frames(burst_, listening())) {
      index += frame.bytes.size();
      place(frame, burst_.latest(index - 1));
    }
  }
  // The next burst's first byte came after the last look that found
  // nothing, as in one stream.
  burst_ = ByteStream();
  if (seen_quiet_) burst_.heard(*seen_quiet_, {});
}

// A valid frame answers the request just before it when it comes from the
// slave asked, with its function (or its exception) and an answer's length;
// any other valid frame of a request's length is a request. Bytes of the
// asked slave that form no valid frame are its answer, broken.
void BusListener::place(const Frame& frame, Micros end) {
  HeardFrame placed{frame.at, frame.bytes, HeardRole::garbled, {}};
  const bool valid = frame.role != FrameRole::garbled && frame.role != FrameRole::stray &&
                     frame.role != FrameRole::broken_off && frame.role != FrameRole::late_answer &&
                     crc_matches(frame.bytes);
  const std::optional<Bytes> request = std::exchange(waiting_, std::nullopt);
  if (valid) {
    if (request && answers(*request, frame.bytes) && fits_answer(frame.bytes)) {
      placed.role = HeardRole::answer;
      placed.answer_time = std::max(Micros{0}, frame.at - waiting_end_ - character_time_);
    } else if (fits_request(frame.bytes)) {
      placed.role = HeardRole::request;
      // A broadcast is answered by no one.
      if (frame.bytes[0] != 0) {
        waiting_ = frame.bytes;
        waiting_end_ = end;
      }
    } else {
      placed.role = HeardRole::unplaced;
    }
  } else if (request && frame.bytes[0] == (*request)[0] &&
             (frame.bytes.size() < 2 || (frame.bytes[1] & 0x7f) == (*request)[1])) {
    placed.role = HeardRole::broken_answer;
  }
  frames_.push_back(std::move(placed));
}

}  // namespace boardscan::rtu
