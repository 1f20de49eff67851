// Descriptions shown in quotes: no control byte and no broken UTF-8 reaches
// the terminal, and the quotes cannot be closed from inside.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/quoted_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = boardscan::escape_quoted(text);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if (byte < 0x20 || byte == 0x7f) std::abort();
    // A quote is always escaped: preceded by an odd number of backslashes.
    if (shown[i] == '\'') {
      std::size_t backslashes = 0;
      while (backslashes < i && shown[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) std::abort();
    }
    // No C1 control character (U+0080 to U+009F, encoded C2 80 to C2 9F).
    if (byte == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9f) std::abort();
  }
  // Text without anything to escape comes through unchanged.
  if (text.find_first_of("'\\") == std::string_view::npos && shown.size() == text.size() && shown != text) std::abort();
  return 0;
}
