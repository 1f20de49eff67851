/*
 * Hands the colour preparation to the terminal layer, ignoring its result.
 */
#include "console/colour_setup.h"

#include "platform/terminal/ansi_console.h"

namespace boardscan {

void set_up_colours() { (void)prepare_colour_terminal(); }

}  // namespace boardscan
