#pragma once
// Coloured console output. Every item written carries its own colour and the
// console returns to the terminal's default colour after it, so blanks, line
// ends and whatever the user types stay in the default colour.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <boardscan/library.h>

namespace boardscan {

enum class Colour { standard, cyan, green, yellow, red, light_magenta };

// Whether a console on standard output shows colours: `always` and `never`
// decide alone; `automatic` gives colours to a terminal that shows them,
// unless the NO_COLOR environment variable holds some text.
enum class ColourChoice { automatic, always, never };

struct Item {
  Colour colour;
  std::string_view text;
};

// Text and the colour it is shown in, kept side by side until it is written:
// a table cell, a piece of a table line.
struct Cell {
  Colour colour;
  std::string text;
};

class BOARDSCAN_API ColourConsole {
 public:
  virtual ~ColourConsole() = default;

  // Writes one item: text in the colour, then a reset to the default colour.
  virtual void write(Colour colour, std::string_view text) = 0;
  // Writes blanks, line ends and uncoloured text as they are.
  virtual void write_plain(std::string_view text) = 0;
  // Pushes everything written so far to the screen. Throws OutputFailure
  // when it cannot be written.
  virtual void flush() = 0;

  // Writes a message: the items with one blank between neighbours, then a
  // line break unless end_line is false. The message is on screen on return.
  void print(std::initializer_list<Item> items, bool end_line = true);
  // Writes the pieces of one line as they are, nothing between them, then a
  // line break. Call flush() when the lines are complete.
  void write_line(const std::vector<Cell>& pieces);
};

// Whether the real console (RealPlatform, and the operations without a
// Platform) gives standard output colour codes. Each real console decides
// when it is made, so a choice holds for the consoles made after it.
// Automatic, the choice until a program makes one: only on a terminal that
// shows colours, and not when NO_COLOR is set to some text.
BOARDSCAN_API void set_up_colours(ColourChoice choice = ColourChoice::automatic);

}  // namespace boardscan
