#pragma once
// The real colour console: ANSI colour codes on a text stream (standard
// output unless told otherwise), or the same text without them.

#include <iosfwd>

#include <boardscan/colour_console.h>

namespace boardscan {

// Whether output gets colour codes: `always` and `never` decide alone;
// `automatic` gives them to a terminal that shows them as colours, unless
// NO_COLOR (`no_color`, null when unset) holds some text.
bool colours_wanted(ColourChoice choice, bool colour_terminal, const char* no_color);

// Whether standard output gets colour codes, from `choice`, the terminal and
// NO_COLOR; on Windows it switches on the console's virtual-terminal
// processing. Decided afresh on each call: each console asks once, when it
// is made.
bool standard_output_colours(ColourChoice choice);

// The same decision for standard error, made afresh on each call.
bool standard_error_colours(ColourChoice choice);

class AnsiConsole final : public ColourConsole {
 public:
  // Standard output, coloured as `choice` decides for it now.
  explicit AnsiConsole(ColourChoice choice);
  explicit AnsiConsole(std::ostream& out, bool colours = true);

  void write(Colour colour, std::string_view text) override;
  void write_plain(std::string_view text) override;
  void flush() override;

  // The code that switches to the colour; empty without colours.
  std::string colour_code(Colour colour) const;

 private:
  std::ostream& out_;
  bool colours_;
};

// Throws OutputFailure when `out` could not take what was written to it.
// Call right after writing: the reason is read from errno.
void check_written(std::ostream& out);

}  // namespace boardscan
