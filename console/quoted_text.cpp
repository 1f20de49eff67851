/*
 * Escapes text for single quotes byte by byte; bytes from 0x80 up pass unchanged, so UTF-8 letters
 * stay whole.
 */
#include "console/quoted_text.h"

#include <cstdio>

namespace boardscan {

std::string escape_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      // Four characters such as \x1B, and the null.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace boardscan
