#include "platform/terminal_setup.h"

namespace boardscan {

// POSIX terminals understand ANSI colour codes as they are.
void enable_terminal_colours() {}

}  // namespace boardscan
