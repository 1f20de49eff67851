#include "terminal/terminal_setup.h"

#include <windows.h>

namespace boardscan {

namespace {
HANDLE handle(StandardStream stream) {
  switch (stream) {
    case StandardStream::input: return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::output: return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::error: break;
  }
  return GetStdHandle(STD_ERROR_HANDLE);
}
}  // namespace

bool is_terminal(StandardStream stream) {
  DWORD mode = 0;
  const HANDLE console = handle(stream);
  return console != INVALID_HANDLE_VALUE && console != nullptr && GetConsoleMode(console, &mode) != 0;
}

bool enable_terminal_colours(StandardStream stream) {
  // A file or a pipe is no console: it gets plain text.
  if (!is_terminal(stream)) return false;
  const HANDLE console = handle(stream);
  DWORD mode = 0;
  (void)GetConsoleMode(console, &mode);
  // A console before Windows 10 refuses and would show the codes as text.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<int> terminal_width(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle(stream), &info) == 0) return std::nullopt;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return width;
}

bool is_closed(StandardStream stream) {
  const HANDLE given = handle(stream);
  return given == nullptr || given == INVALID_HANDLE_VALUE;
}

// Windows hands out handles, not the lowest free number: a port never takes
// the place of a closed standard stream.
void ensure_standard_streams() {}

}  // namespace boardscan
