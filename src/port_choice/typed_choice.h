#pragma once
// The line the user types at the prompt.

#include <cstddef>
#include <string_view>

namespace boardscan {

// The 0-based list position that a typed line chooses among `port_count`
// ports: an empty line chooses the first, a number n chooses n - 1. Blanks
// (spaces, tabs, a trailing carriage return) around the digits are allowed.
// Throws InvalidValueFailure for anything else.
std::size_t parse_port_choice(std::string_view line, std::size_t port_count);

}  // namespace boardscan
