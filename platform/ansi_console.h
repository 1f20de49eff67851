#pragma once
// The real colour console: ANSI colour codes on a text stream (standard
// output unless told otherwise).

#include <iosfwd>

#include "platform/colour_console.h"

namespace boardscan {

// Prepares the terminal for colour codes, once per process (on Windows this
// switches on virtual-terminal processing). Later calls do nothing.
void prepare_colour_terminal();

class AnsiConsole final : public ColourConsole {
 public:
  AnsiConsole();  // standard output, terminal prepared
  explicit AnsiConsole(std::ostream& out);

  void write(Colour colour, std::string_view text) override;
  void write_plain(std::string_view text) override;
  std::string colour_code(Colour colour) const override;
  void flush() override;

 private:
  std::ostream& out_;
};

}  // namespace boardscan
