#pragma once
// The line speeds a serial port can be set to.

#include <vector>

namespace boardscan {

// The speeds, in baud, that serial drivers take on every system boardscan
// runs on (the POSIX termios rates, Linux's high ones included), ascending.
const std::vector<int>& line_speeds();

bool is_line_speed(int baud);

}  // namespace boardscan
