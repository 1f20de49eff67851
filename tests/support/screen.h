#pragma once
// What a person sees of boardscan's output: lines of text and the colour of
// each visible character, whatever escape bytes produced them.

#include <string>
#include <vector>

#include <boardscan/colour_console.h>

namespace boardscan::testing {

struct ScreenLine {
  std::string text;
  std::vector<Colour> colours;  // one per byte of text

  // The line with its colours marked where they change, blanks ignored
  // (a blank looks the same in every colour): "[green]Boards found at
  // MODBUS address: [yellow]3". Default-coloured text is marked "[]".
  std::string markup() const;
};

struct Screen {
  std::vector<ScreenLine> lines;
  Colour colour_at_end = Colour::standard;  // the colour anything typed next would get

  // The lines' texts alone.
  std::vector<std::string> texts() const;
  // Lines whose text starts with `prefix`.
  std::vector<ScreenLine> starting_with(const std::string& prefix) const;
};

Screen read_screen(const std::string& output);

}  // namespace boardscan::testing
