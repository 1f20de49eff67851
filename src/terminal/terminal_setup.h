#pragma once
// Operating-system part of the console set-up; one implementation per system.

#include <optional>

namespace boardscan {

enum class StandardStream { input, output, error };

// Whether the stream is a terminal that shows ANSI colour codes as colours:
// not a file or a pipe, nor a terminal that says it is dumb. On Windows a
// console shows them once virtual-terminal processing is on, which this
// switches on; a console that refuses gets plain text.
bool enable_terminal_colours(StandardStream stream);

// Whether the stream is a terminal (a console on Windows). A terminal shows
// what is typed on it, line break included.
bool is_terminal(StandardStream stream);

// The width in columns of the terminal (the console window on Windows) on
// the stream, as it reports it now; none when the stream is no terminal or
// the terminal reports no width.
std::optional<int> terminal_width(StandardStream stream);

// Whether the stream is closed: the program was started without it.
bool is_closed(StandardStream stream);

// Opens /dev/null on standard input, output or error where one is closed,
// so that no file the program opens later (a serial port) takes its place
// and receives what is printed.
void ensure_standard_streams();

}  // namespace boardscan
