#pragma once
// The real colour console: ANSI colour codes on a text stream (standard
// output unless told otherwise).

#include <iosfwd>

#include "platform/terminal/colour_console.h"

namespace boardscan {

// Prepares the terminal for colour codes, once per process (on Windows this
// switches on virtual-terminal processing); later calls do nothing. Returns
// whether the terminal understands them.
bool prepare_colour_terminal();

class AnsiConsole final : public ColourConsole {
 public:
  AnsiConsole();  // standard output, terminal prepared; plain text where it refuses colours
  explicit AnsiConsole(std::ostream& out, bool colours = true);

  void write(Colour colour, std::string_view text) override;
  void write_plain(std::string_view text) override;
  std::string colour_code(Colour colour) const override;
  void flush() override;

 private:
  std::ostream& out_;
  bool colours_;
};

}  // namespace boardscan
