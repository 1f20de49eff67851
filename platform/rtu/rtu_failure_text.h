#pragma once
// Plain descriptions of what went wrong on the line, the same on every
// operating system (libmodbus's own texts differ between C runtimes).

#include <set>
#include <string>

namespace boardscan {

std::string system_reason(int error_number);
std::string open_failure(const std::string& device, int error_number);
std::string port_failure(int error_number);
std::string no_answer(const std::set<int>& other_addresses_heard);
std::string exception_answer(int exception_code);

}  // namespace boardscan
