#pragma once
// Operating-system part of the colour set-up; one implementation per system.

namespace boardscan {

// Makes the console interpret ANSI colour codes. Where the console refuses,
// output stays readable text with the codes ignored.
void enable_terminal_colours();

}  // namespace boardscan
