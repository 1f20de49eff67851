#pragma once
// The whole program: greeting, port choice, scan, and the report of a failure
// that ends it.

#include "platform/platform.h"

namespace boardscan {

// Runs boardscan once and returns the exit status (0, also after a failure
// report). Failures other than the two boardscan classes are not caught.
int run_boardscan(Platform& platform);

}  // namespace boardscan
