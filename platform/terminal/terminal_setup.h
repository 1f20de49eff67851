#pragma once
// Operating-system part of the colour set-up; one implementation per system.

namespace boardscan {

// Makes the console interpret ANSI colour codes. Returns false where the
// console refuses, so that the output can stay plain readable text.
bool enable_terminal_colours();

}  // namespace boardscan
