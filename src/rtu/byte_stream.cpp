/*
 * Keeps the bytes read and their two time bounds in three parallel arrays, which every change
 * treats alike so that one index fits all three.
 */
#include "rtu/byte_stream.h"

#include <algorithm>

namespace boardscan::rtu {

void ByteStream::heard(Micros at, std::span<const std::uint8_t> bytes, Micros since) {
  last_look_ = last_look_ ? std::max(*last_look_, at) : at;
  if (bytes.empty()) {
    seen_quiet_ = std::max(seen_quiet_, at);
    quiet_after_last_ = seen_quiet_;
    return;
  }
  quiet_after_last_.reset();
  // With 65530 bytes taken, a read of 10 keeps its first 6 and counts 4 as dropped.
  const std::size_t room = kept_bytes - std::min(kept_bytes, taken());
  const auto kept = bytes.first(std::min(room, bytes.size()));
  dropped_ += bytes.size() - kept.size();
  bytes_.insert(bytes_.end(), kept.begin(), kept.end());
  // The later of the two bounds holds: quiet seen at 100, since 80 and a read at 150 give 100 and
  // 150.
  const Micros came_after = std::max(seen_quiet_, std::min(since, at));
  earliest_.insert(earliest_.end(), kept.size(), came_after);
  latest_.insert(latest_.end(), kept.size(), std::max(at, came_after));
}

void ByteStream::forget(std::size_t count) {
  count = std::min(count, bytes_.size());
  const auto end = static_cast<std::ptrdiff_t>(count);
  bytes_.erase(bytes_.begin(), bytes_.begin() + end);
  earliest_.erase(earliest_.begin(), earliest_.begin() + end);
  latest_.erase(latest_.begin(), latest_.begin() + end);
  forgotten_ += count;
}

void ByteStream::reserve(std::size_t count) {
  bytes_.reserve(count);
  earliest_.reserve(count);
  latest_.reserve(count);
}

void ByteStream::clear() {
  bytes_.clear();
  earliest_.clear();
  latest_.clear();
  // The quiet look goes too, so BusListener::close_burst tells it again to bound the next burst.
  seen_quiet_ = unbounded;
  quiet_after_last_.reset();
  last_look_.reset();
  dropped_ = 0;
  forgotten_ = 0;
}

}  // namespace boardscan::rtu
