#pragma once
// The greeting, the port list and the user's choice of a port.

#include <cstddef>
#include <string>
#include <string_view>

#include <boardscan/platform.h>

namespace boardscan {

// Greets the user, lists the ports, asks for one and returns its device name.
// Throws CommunicationFailure when no port is present or the input ends,
// InvalidValueFailure when the typed line is not the number of a listed port.
std::string request_info(Platform& platform);

// The 0-based list position that a typed line chooses among `port_count`
// ports: an empty line chooses the first, a number n chooses n - 1. Blanks
// (spaces, tabs, a trailing carriage return) around the digits are allowed.
// Throws InvalidValueFailure for anything else.
std::size_t parse_port_choice(std::string_view line, std::size_t port_count);

}  // namespace boardscan
