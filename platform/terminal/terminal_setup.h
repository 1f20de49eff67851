#pragma once
// Operating-system part of the colour set-up; one implementation per system.

namespace boardscan {

// Makes the console interpret ANSI colour codes. Returns false where the
// console refuses, so that the output can stay plain readable text.
bool enable_terminal_colours();

// Opens /dev/null on standard input, output or error where one is closed,
// so that no file the program opens later (a serial port) takes its place
// and receives what is printed.
void ensure_standard_streams();

}  // namespace boardscan
