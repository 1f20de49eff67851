#pragma once
// Plain descriptions of what went wrong with a serial port, the same on
// every operating system, each saying what a technician can check.

#include <string>

namespace boardscan {

// Why a port could not be opened or failed; for a port that was refused,
// `owner_group` names the group whose members may use it, or else
// `owner_user` the one user who may (both empty when unknown).
std::string system_reason(int error_number, const std::string& owner_group = {}, const std::string& owner_user = {});
std::string open_failure(const std::string& device, int error_number, const std::string& owner_group = {},
                         const std::string& owner_user = {});
std::string port_failure(int error_number);

}  // namespace boardscan
