#include "console/colour_setup.h"

#include "platform/ansi_console.h"

namespace boardscan {

void set_up_colours() { prepare_colour_terminal(); }

}  // namespace boardscan
