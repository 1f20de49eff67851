#pragma once
// Coloured console output. Every item written carries its own colour and the
// console returns to the terminal's default colour after it, so blanks, line
// ends and whatever the user types stay in the default colour.

#include <initializer_list>
#include <string>
#include <string_view>

namespace boardscan {

enum class Colour { standard, cyan, green, yellow, red, light_magenta };

struct Item {
  Colour colour;
  std::string_view text;
};

class ColourConsole {
 public:
  virtual ~ColourConsole() = default;

  // Writes one item: text in the colour, then a reset to the default colour
  // (also after a default-coloured item, whose text may carry colour codes).
  virtual void write(Colour colour, std::string_view text) = 0;
  // Writes blanks and line ends between items, as they are.
  virtual void write_plain(std::string_view text) = 0;
  // The code that switches to the colour, for text such as table cells that
  // carry their colour inside a larger item.
  virtual std::string colour_code(Colour colour) const = 0;
  // Pushes everything written so far to the screen.
  virtual void flush() = 0;

  // Writes a message: the items with one blank between neighbours, then a
  // line break unless end_line is false. The message is on screen on return.
  void print(std::initializer_list<Item> items, bool end_line = true);
};

}  // namespace boardscan
