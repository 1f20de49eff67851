/*
 * Adds ANSI code handling to the console's current output mode, keeping the mode bits already set.
 */
#include "platform/terminal_setup.h"

#include <windows.h>

namespace boardscan {

void enable_terminal_colours() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return;  // not a console
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace boardscan
