#include "platform/terminal/terminal_setup.h"

#include <windows.h>

namespace boardscan {

bool enable_terminal_colours() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Output to a file or a pipe keeps its codes, as on other systems.
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return true;
  // A console before Windows 10 refuses and would show the codes as text.
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows hands out handles, not the lowest free number: a port never takes
// the place of a closed standard stream.
void ensure_standard_streams() {}

}  // namespace boardscan
