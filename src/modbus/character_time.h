#pragma once
// The one t3.5 rule of Modbus on a serial line: how long its characters and
// the silence that ends a frame are, as Modbus counts them. Used by the RTU
// link's framing and by the times a program derives from the line's speed.

#include <chrono>

#include <boardscan/line_settings.h>

namespace boardscan::modbus {

// One character as Modbus counts it: 11 bits at least (8N1 keeps the place
// of the parity bit as silence), rounded up to the µs.
std::chrono::microseconds modbus_character_time(const LineSettings& settings);

// The frame gap: the silence that ends a frame, 3.5 such characters, at
// least 1.75 ms: 32 ms at 1200 baud, 2 ms at 19200.
std::chrono::microseconds frame_gap(const LineSettings& settings);

// The soonest an answer can be heard after the request's end: a node keeps
// the frame gap before it begins, then its first character comes.
std::chrono::microseconds soonest_answer(const LineSettings& settings);

}  // namespace boardscan::modbus
