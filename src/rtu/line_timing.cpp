/*
 * Derives silences from the line settings: a frame gap of 5 ms gives a byte gap of 20 ms, one of
 * 30 ms stays 30.
 */
#include "rtu/line_timing.h"

namespace boardscan::rtu {

std::chrono::microseconds byte_gap(const LineSettings& settings) {
  const std::chrono::microseconds usb_chunks{20000};
  return frame_gap(settings) > usb_chunks ? frame_gap(settings) : usb_chunks;
}

std::chrono::microseconds effective_quiet_gap(const LineSettings& settings) {
  return settings.quiet_gap.count() > 0 ? settings.quiet_gap : byte_gap(settings);
}

}  // namespace boardscan::rtu
