#pragma once
// The names Windows keeps for devices, for the files the program writes or
// reads by name (--trace, --expect): none of them may lead to a port.

#include <string>

namespace boardscan {

// A port's name as Windows compares it: \\.\COM3 and com3 are both COM3.
std::string windows_plain_name(const std::string& path);

// A name Windows keeps for a device wherever it stands: CON, NUL, COM3 or
// LPT1, also with an extension, or anything right behind \\.\ but a pipe.
bool is_windows_device_name(const std::string& path);

}  // namespace boardscan
