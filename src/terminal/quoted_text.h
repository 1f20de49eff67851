#pragma once

#include <string>
#include <string_view>

namespace boardscan {

// Text made safe to show between single quotes: a quote or a backslash gets
// a backslash before it, and a control character or a byte that is not part
// of well-formed UTF-8 is written as \xNN, so no raw control byte reaches the
// terminal. Printable UTF-8 (accented letters and the like) stays as it is.
std::string escape_quoted(std::string_view text);

// The same for text shown without quotes: only control characters and
// broken UTF-8 are written as \xNN.
std::string escape_controls(std::string_view text);

}  // namespace boardscan
