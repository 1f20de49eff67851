#include "terminal/quoted_text.h"

#include <cstdio>

namespace boardscan {

namespace {

void append_code(std::string& out, unsigned char byte) {
  char code[5];
  (void)std::snprintf(code, sizeof code, "\\x%02X", byte);
  out += code;
}

// Length of the well-formed UTF-8 sequence at the start of `text` that
// encodes a printable character, or 0 (a stray byte, an overlong or
// truncated sequence, a surrogate, or a C1 control character, which some
// terminals obey like ESC sequences).
std::size_t printable_sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code <= 0x9f) return 0;
  return length;
}

std::string escape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (quoted && (c == '\'' || c == '\\')) {
      out += '\\';
      out += c;
      ++i;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? printable_sequence(text.substr(i)) : 0; length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      append_code(out, byte);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string escape_quoted(std::string_view text) { return escape(text, true); }

std::string escape_controls(std::string_view text) { return escape(text, false); }

}  // namespace boardscan
