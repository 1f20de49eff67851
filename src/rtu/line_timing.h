#pragma once
// The silences of a Modbus RTU line at given settings, as the link frames
// what it hears: where a frame ends, how long an answer may pause, how long
// the line must be quiet before a request.

#include <chrono>

#include <boardscan/line_settings.h>
#include "modbus/character_time.h"

namespace boardscan::rtu {

// The frame gap (t3.5), as the Modbus layer counts it.
using modbus::frame_gap;

// Longest silence inside one answer: 20 ms, as USB adapters hand bytes
// over in chunks up to 16 ms apart, or the gap between frames where that
// is longer (a longer silence ends the frame in any case).
std::chrono::microseconds byte_gap(const LineSettings& settings);

// The silence kept before a request: the settings' quiet_gap, or without
// one the byte gap.
std::chrono::microseconds effective_quiet_gap(const LineSettings& settings);

}  // namespace boardscan::rtu
