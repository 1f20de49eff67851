#pragma once

#include <boardscan/colour_console.h>

namespace boardscan {

// What set_up_colours was last told; automatic when a program never called
// it. The real console asks when it is made.
ColourChoice chosen_colours();

}  // namespace boardscan
