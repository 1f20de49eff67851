#pragma once
// The silences of a Modbus RTU line at given settings, as the link frames
// what it hears: where a frame ends, how long an answer may pause, how long
// the line must be quiet before a request.

#include <chrono>

#include <boardscan/line_settings.h>

namespace boardscan::rtu {

// The silence that ends a frame: 3.5 character times, at least 1.75 ms.
// Modbus counts these characters as 11 bits (8N1 keeps the place of the
// parity bit as silence): 32 ms at 1200 baud, 2 ms at 19200.
std::chrono::microseconds frame_gap(const LineSettings& settings);

// Longest silence inside one answer: 20 ms, as USB adapters hand bytes
// over in chunks up to 16 ms apart, or the gap between frames where that
// is longer (a longer silence ends the frame in any case).
std::chrono::microseconds byte_gap(const LineSettings& settings);

// The silence kept before a request: the settings' quiet_gap, or without
// one the byte gap.
std::chrono::microseconds effective_quiet_gap(const LineSettings& settings);

}  // namespace boardscan::rtu
