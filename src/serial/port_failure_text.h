#pragma once
// Plain descriptions of what went wrong with a serial port, the same on
// every operating system, each saying what a technician can check.

#include <string>

namespace boardscan {

// Why a port could not be opened or failed, from the errno value of a
// PortError; `owner_group` names the group that may use a port that was
// refused (empty when unknown).
std::string system_reason(int error_number, const std::string& owner_group = {});
std::string open_failure(const std::string& device, int error_number, const std::string& owner_group = {});
std::string port_failure(int error_number);

}  // namespace boardscan
