#pragma once

#include "terminal/ansi_console.h"

namespace boardscan {

// Decides whether standard output gets colours and prepares the terminal for
// them. Once per process: the first call decides, later calls do nothing.
// Automatic: only on a terminal that shows colours, and not when NO_COLOR is
// set to some text. The real console does it too (automatically) before its
// first output, so programs that only call single operations need not.
void set_up_colours(ColourChoice choice = ColourChoice::automatic);

}  // namespace boardscan
