#pragma once
// The parts of the search for the line settings that decide the order of
// the settings and the time-out of its quick requests.

#include <chrono>
#include <vector>

#include <boardscan/line_settings.h>

namespace boardscan {

// The settings to try, most common in installations first: `first` (the
// settings given), then boardscan's default 19200 8N1, then 9600 8N1,
// 19200 8E1 and 9600 8E1 (9600 baud is the commonest factory setting, 19200
// with even parity Modbus's own default), then 38400, 57600, 115200, 4800,
// 2400 and 1200 baud without parity and the same six with even parity,
// then 19200 and 9600 with odd parity, then 19200 and 9600 with no parity
// and two stop bits (what Modbus asks for without parity). Always 8 data
// bits besides `first`; none twice. Each keeps the time-out and quiet gap
// of `first`, the time-out raised to the shortest in which a node can
// answer at its speed where that is longer.
std::vector<LineSettings> detection_order(const LineSettings& first);

// The time-out of the quick requests of the search at `settings`: the
// silence a node keeps before its answer (3.5 characters of at least 11 bits, at
// least 1.75 ms) and one character more, rounded up to the millisecond;
// never more than the settings' own.
std::chrono::milliseconds quick_response_timeout(const LineSettings& settings);

// The settings still to try once bytes were heard at `baud` without a valid
// frame: those at that speed first, then the others, each group in its
// order. At the right speed a wrong parity or stop bit garbles the bytes;
// at a wrong speed they turn to garbage or to nothing.
std::vector<LineSettings> steered_to_speed(const std::vector<LineSettings>& remaining, int baud);

}  // namespace boardscan
