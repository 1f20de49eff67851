/*
 * Prints items on one line, each in its colour with plain spaces between them, and flushes once at
 * the end.
 */
#include "platform/terminal/colour_console.h"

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

}  // namespace boardscan
