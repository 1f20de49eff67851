#pragma once
// The line speeds a serial port can be set to.

#include <vector>

namespace boardscan {

// The speeds, in baud, that boardscan sets a serial port to on every system
// it runs on, ascending: the usual Modbus RTU speeds from 1200 to 230400.
const std::vector<int>& line_speeds();

bool is_line_speed(int baud);

}  // namespace boardscan
