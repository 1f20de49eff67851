/*
 * Builds lines on the console's own write calls: print puts a blank between items and flushes,
 * while write_line joins cells as they stand and leaves flushing to the caller.
 */
#include <boardscan/colour_console.h>

namespace boardscan {

void ColourConsole::print(std::initializer_list<Item> items, bool end_line) {
  bool first = true;
  for (const Item& item : items) {
    if (!first) write_plain(" ");
    write(item.colour, item.text);
    first = false;
  }
  if (end_line) write_plain("\n");
  flush();
}

void ColourConsole::write_line(const std::vector<Cell>& pieces) {
  for (const Cell& piece : pieces) {
    // Padding and uncoloured cells need no reset after them.
    if (piece.colour == Colour::standard) {
      write_plain(piece.text);
    } else {
      write(piece.colour, piece.text);
    }
  }
  write_plain("\n");
}

}  // namespace boardscan
