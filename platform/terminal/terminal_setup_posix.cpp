#include "platform/terminal/terminal_setup.h"

namespace boardscan {

// POSIX terminals understand ANSI colour codes as they are.
bool enable_terminal_colours() { return true; }

}  // namespace boardscan
