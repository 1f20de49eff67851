/*
 * Derives Modbus times from the line's speed and character size through one integer formula. It
 * counts in half characters, so 3.5 characters are a whole 7.
 */
#include "modbus/character_time.h"

namespace boardscan::modbus {

namespace {

constexpr std::chrono::microseconds shortest_frame_gap{1750};

// Bits of a character as Modbus counts them.
long long modbus_bits(const LineSettings& settings) {
  return settings.character_bits() > 11 ? settings.character_bits() : 11;
}

// `halves` half characters, rounded up to the µs.
std::chrono::microseconds half_characters(const LineSettings& settings, long long halves) {
  const long long baud = settings.baud;
  // Keeps the division below from a zero divisor; frame_gap then still returns its 1750 µs
  // minimum.
  if (baud <= 0) return std::chrono::microseconds{0};
  // Adding the divisor less one rounds up: 11 bits, 7 halves and 9600 baud give 77000000 / 19200 =
  // 4010.4, so 4011 µs.
  return std::chrono::microseconds{(1000000LL * modbus_bits(settings) * halves + 2LL * baud - 1) / (2LL * baud)};
}

}  // namespace

std::chrono::microseconds modbus_character_time(const LineSettings& settings) { return half_characters(settings, 2); }

std::chrono::microseconds frame_gap(const LineSettings& settings) {
  const auto three_and_a_half = half_characters(settings, 7);
  return three_and_a_half > shortest_frame_gap ? three_and_a_half : shortest_frame_gap;
}

std::chrono::microseconds soonest_answer(const LineSettings& settings) {
  return frame_gap(settings) + modbus_character_time(settings);
}

}  // namespace boardscan::modbus
