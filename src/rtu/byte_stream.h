#pragma once
// The line as the master observed it: the bytes its reads returned, in
// order, and for each the span of time in which it can have arrived.
//
// A read tells only when it returned, not when its bytes came: a program
// that was not running (a busy computer, a frozen process) finds a whole
// answer waiting at once. So every byte carries two bounds:
// - latest: the moment its read returned. (Bytes of one read may have come
//   long before; a pseudo-terminal or a device server hands them over
//   faster than the line carries them, so their wire time bounds nothing.)
// - earliest: the latest moment before its read at which the master looked
//   and found nothing waiting. Without such a look, nothing bounds it.
// A silence between two bytes counts only as far as it is proven: from the
// latest moment of the one to the earliest of the next. A master woken late
// therefore never sees a silence that the line did not have, and an answer
// counts as begun in time unless the master saw the line still quiet when
// the time-out had passed. No I/O here.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "rtu/rtu_frames.h"

namespace boardscan::rtu {

class ByteStream {
 public:
  // What one stream keeps of a flood of noise; the rest is only counted.
  static constexpr std::size_t kept_bytes = std::size_t{64} * 1024;
  // Earlier than anything a stream is told: no look bounds the byte.
  static constexpr Micros unbounded = Micros(-(std::int64_t{1} << 52));


  // A read at `at`: the bytes it returned then, or none, which says that
  // nothing was waiting at `at`. `since`: a moment the caller knows its
  // bytes came after (the start of a read before it that took everything
  // then waiting), which bounds them where no look that found nothing does.
  void heard(Micros at, std::span<const std::uint8_t> bytes, Micros since = unbounded);

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  Micros earliest(std::size_t index) const { return earliest_[index]; }
  Micros latest(std::size_t index) const { return latest_[index]; }
  // Whether the line was silent for at least `gap` right before the byte at
  // `index` (> 0), as far as the master can prove it.
  bool silence_before(std::size_t index, Micros gap) const {
    return earliest_[index] - latest_[index - 1] >= gap;
  }
  // The latest moment at which the master found nothing waiting, if it looked
  // after the last byte it read.
  std::optional<Micros> quiet_at() const { return quiet_after_last_; }
  // The moment of the latest read, with bytes or without.
  std::optional<Micros> last_look() const { return last_look_; }
  // Bytes of a flood that the stream does not keep.
  std::size_t bytes_not_kept() const { return dropped_; }

  // Lets go of the first `count` bytes, whose frames are placed: indices
  // then count from the byte after them. They still count against
  // kept_bytes, so the stream keeps the very bytes it would keep whole;
  // what it holds is what is not placed yet.
  void forget(std::size_t count);
  // The bytes taken so far, those forgotten included.
  std::size_t taken() const { return forgotten_ + bytes_.size(); }
  // Empty as a new stream, keeping the room it had grown, so that a stream
  // used again and again does not grow it again.
  void clear();
  // Room for `count` bytes from the start, so that the stream never grows
  // (and leaves the smaller rooms it grew through behind) on its way there.
  void reserve(std::size_t count);

 private:
  Bytes bytes_;
  std::vector<Micros> earliest_;
  std::vector<Micros> latest_;
  Micros seen_quiet_ = unbounded;  // the latest look that found nothing
  std::optional<Micros> quiet_after_last_;
  std::optional<Micros> last_look_;
  std::size_t dropped_ = 0;
  std::size_t forgotten_ = 0;
};

}  // namespace boardscan::rtu
