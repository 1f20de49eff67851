#pragma once

#include <string>
#include <string_view>

namespace boardscan {

// Text made safe to show between single quotes: a quote or a backslash gets
// a backslash before it, and a control character is written as \xNN, so no
// raw control byte reaches the terminal.
std::string escape_quoted(std::string_view text);

}  // namespace boardscan
