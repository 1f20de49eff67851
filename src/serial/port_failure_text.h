#pragma once
// Plain descriptions of what the system said when a serial port could not
// be opened or failed, the same on every operating system. The sentences
// they stand in are made by describe() in rtu/rtu_failure_text.h.

#include <string>

namespace boardscan {

// Why a port could not be opened or failed; for a port that was refused,
// `owner_group` names the group whose members may use it, or else
// `owner_user` the one user who may (both empty when unknown).
std::string system_reason(int error_number, const std::string& owner_group = {}, const std::string& owner_user = {});

// Why a connection to a device server or gateway could not be made or
// failed; `modbus_tcp` for a gateway, whose replies are Modbus TCP.
std::string network_reason(int error_number, bool modbus_tcp);

}  // namespace boardscan
