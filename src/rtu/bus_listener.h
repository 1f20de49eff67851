#pragma once
// A line in use heard by a master that only listens: what each read of the
// port gave goes in, frames placed as requests and answers come out. No I/O.
//
// The bytes are taken a burst at a time: a burst ends where the master saw
// the line quiet for the byte gap, or for the gap between frames after a
// whole valid frame (or when it has taken as many bytes as a stream keeps),
// and is split into frames (split_frames) and placed. A line that never
// falls quiet is split as it goes: the frames that no later byte can change
// (frame_lookahead) are placed and their bytes let go, so that a burst
// holds the bytes not placed yet, not the whole flood. A
// request waits across bursts for its answer, which may begin long after it,
// and across other masters' exchanges: an answer is paired with the request
// waiting for its slave and function. What the listener keeps grows with
// the slaves and functions heard, not with the frames: the frames placed
// are handed over (take_frames) and forgotten.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include "rtu/byte_stream.h"
#include "rtu/rtu_frames.h"

namespace boardscan::rtu {

class BusListener {
 public:
  explicit BusListener(const LineSettings& settings);

  // A read at `at` (from the start of listening): the bytes it returned
  // then, or none, which says that nothing was waiting at `at`; `since`, a
  // moment its bytes came after (ByteStream::heard).
  void heard(Micros at, std::span<const std::uint8_t> bytes, Micros since = ByteStream::unbounded);
  // Places the burst still open: listening is over.
  void finish();

  // When to look again after bytes: once the line may have fallen quiet
  // between frames, so that a burst is closed and placed while the line
  // goes on; once a burst is closed, a character after the gap between
  // frames has passed since its end, so that a look that finds nothing
  // then proves the silence before the next frame long enough; none when
  // nothing is waiting.
  std::optional<Micros> look_again() const {
    if (burst_.empty()) return proof_look_;
    const Micros last = burst_.latest(burst_.size() - 1);
    const auto quiet = burst_.quiet_at();
    if (!quiet) return last + frame_gap_;
    if (*quiet < last + byte_gap_) return last + byte_gap_;
    return std::nullopt;
  }

  // The frames placed and not taken yet, in the order heard.
  const std::vector<HeardFrame>& frames() const { return frames_; }
  // Hands them over; the listener keeps none of them.
  std::vector<HeardFrame> take_frames() { return std::exchange(frames_, {}); }
  std::size_t bytes_not_kept() const { return bytes_not_kept_; }

 private:
  void close_burst();
  void place_frames(bool closed);
  bool ends_with_frame() const;
  Listening listening() const;
  void place(const Frame& frame, Micros end_earliest, Micros end_latest);

  Micros byte_gap_;
  Micros frame_gap_;
  Micros character_time_;
  ByteStream burst_;
  // The bytes the burst held after its last split: it is split again once
  // it holds four times as many (and twice frame_lookahead at least), so
  // that bytes that form no frame for long are not split again and again.
  std::size_t held_after_split_ = 0;
  std::optional<Micros> seen_quiet_;  // the latest look that found nothing
  // The look that would prove the silence after the last burst long enough,
  // while it has not been made and no bytes came.
  std::optional<Micros> proof_look_;
  std::vector<HeardFrame> frames_;
  std::size_t bytes_not_kept_ = 0;
  // The requests not answered yet, by slave and function, each with the
  // span in which its last byte arrived.
  struct Waiting {
    Bytes request;
    Micros end_earliest{};
    Micros end_latest{};
  };
  std::map<std::pair<int, int>, Waiting> waiting_;
  // The slave and function of the request placed last, while nothing has
  // been placed after it.
  std::optional<std::pair<int, int>> last_request_;
};

}  // namespace boardscan::rtu
