// Arbitrary bus bytes heard while only listening, in reads of arbitrary
// sizes and times, with looks at an empty port among them: placing them
// must never crash or lose a byte, and an answer follows a request of its
// slave and function; the timing margins summed up from the frames name
// a silence short only below 3.5 characters, each with its times in order.
// Input: steps of [time step in ms][length 0-63][bytes]; a step of length 0
// is a look that found nothing.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <span>
#include <vector>

#include "rtu/bus_listener.h"
#include "scan/bus_listening.h"

using namespace boardscan;
using namespace boardscan::rtu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LineSettings line;
  line.baud = 9600;
  BusListener listener(line);
  Bytes all;
  Micros now{0};
  std::size_t at = 0;
  while (at + 2 <= size) {
    now += std::chrono::milliseconds(data[at]);
    const std::size_t length = std::min<std::size_t>(data[at + 1] % 64, size - at - 2);
    const std::span<const std::uint8_t> chunk(data + at + 2, length);
    at += 2 + length;
    listener.heard(now, chunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  listener.finish();
  // Every byte heard is in exactly one frame, in order; an answer answers
  // a request heard before it and not answered yet, in a time that is never
  // negative, its bounds in order.
  Bytes placed;
  std::set<std::pair<int, int>> waiting;
  const std::vector<HeardFrame> frames = listener.take_frames();
  for (const HeardFrame& frame : frames) {
    if (frame.bytes.empty()) std::abort();
    placed.insert(placed.end(), frame.bytes.begin(), frame.bytes.end());
    if (frame.role == HeardRole::request && frame.bytes[0] != 0) waiting.insert({frame.bytes[0], frame.bytes[1]});
    if (frame.role == HeardRole::answer) {
      if (waiting.erase({frame.bytes[0], frame.bytes[1] & 0x7f}) == 0) std::abort();
      if (frame.answer_time_least.count() < 0 || frame.answer_time < frame.answer_time_least) std::abort();
    }
  }
  if (listener.bytes_not_kept() == 0 && placed != all) std::abort();
  ListeningSummary summary(line);
  summary.add(frames);
  BusListening report;
  summary.add_to(report);
  for (const TimingMargin& margin : report.margins) {
    if (margin.count == 0 || margin.least.count() < 0 || margin.median < margin.least) std::abort();
    const bool short_silence = margin.kind == MarginKind::master_gap_short || margin.kind == MarginKind::turnaround_short;
    if (short_silence && (margin.median >= margin.limit || !margin.address)) std::abort();
  }
  return 0;
}
