#include "rtu/line_timing.h"

namespace boardscan::rtu {

std::chrono::microseconds frame_gap(const LineSettings& settings) {
  const int bits = settings.character_bits() > 11 ? settings.character_bits() : 11;
  const long long baud = settings.baud;
  if (baud <= 0) return std::chrono::microseconds{1750};
  const auto three_and_a_half = std::chrono::microseconds{(1000000LL * bits * 7 + 2LL * baud - 1) / (2LL * baud)};
  return three_and_a_half > std::chrono::microseconds{1750} ? three_and_a_half : std::chrono::microseconds{1750};
}

std::chrono::microseconds byte_gap(const LineSettings& settings) {
  const std::chrono::microseconds usb_chunks{20000};
  return frame_gap(settings) > usb_chunks ? frame_gap(settings) : usb_chunks;
}

std::chrono::microseconds effective_quiet_gap(const LineSettings& settings) {
  return settings.quiet_gap.count() > 0 ? settings.quiet_gap : byte_gap(settings);
}

}  // namespace boardscan::rtu
