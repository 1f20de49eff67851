#pragma once
// Plain descriptions of what went wrong on the line, the same on every
// operating system, each saying what a technician can check.

#include <chrono>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include "rtu/rtu_frames.h"

namespace boardscan {

std::string exception_answer(int exception_code);

// "19200 baud, 8 data bits, no parity, 1 stop bit"
std::string line_text(const LineSettings& settings);

// What was heard when the asked slave did not answer in time.
std::string silence_description(const std::vector<rtu::Frame>& frames, std::chrono::microseconds response_timeout);

}  // namespace boardscan
