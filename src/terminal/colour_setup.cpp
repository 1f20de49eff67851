#include "terminal/colour_setup.h"

namespace boardscan {

void set_up_colours(ColourChoice choice) { (void)standard_output_colours(choice); }

}  // namespace boardscan
