#pragma once
// The part of the search for the line settings that decides the order.

#include <vector>

#include <boardscan/line_settings.h>

namespace boardscan {

// The settings still to try once bytes were heard at `baud` without a valid
// frame: those at that speed first, then the others, each group in its
// order. At the right speed a wrong parity or stop bit garbles the bytes;
// at a wrong speed they turn to garbage or to nothing.
std::vector<LineSettings> steered_to_speed(const std::vector<LineSettings>& remaining, int baud);

}  // namespace boardscan
