#pragma once
// Plain descriptions of what went wrong on the line, the same on every
// operating system, each saying what a technician can check.

#include <chrono>
#include <string>
#include <vector>

#include <boardscan/platform/rtu/line_settings.h>
#include <boardscan/platform/rtu/rtu_frames.h>

namespace boardscan {

// Why a port could not be opened or failed; for a port that was refused,
// `owner_group` names the group whose members may use it, or else
// `owner_user` the one user who may (both empty when unknown).
std::string system_reason(int error_number, const std::string& owner_group = {}, const std::string& owner_user = {});
std::string open_failure(const std::string& device, int error_number, const std::string& owner_group = {},
                         const std::string& owner_user = {});
std::string port_failure(int error_number);
std::string exception_answer(int exception_code);

// "19200 baud, 8 data bits, no parity, 1 stop bit"
std::string line_text(const LineSettings& settings);

// What was heard when the asked slave did not answer in time.
std::string silence_description(const std::vector<rtu::Frame>& frames, std::chrono::microseconds response_timeout);

}  // namespace boardscan
