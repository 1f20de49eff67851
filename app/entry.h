#pragma once
// The whole program: port choice, scan, and the report of a failure that
// ends it.

#include <ostream>

#include "app/command_line.h"
#include <boardscan/platform.h>

namespace boardscan {

// Runs boardscan once as it runs without options: greeting, port list,
// prompt, scan. Returns the exit status (0, also after a failure report).
// Failures other than the two boardscan classes are not caught.
int run_boardscan(Platform& platform);

// Runs boardscan as `options` say. The port comes from --port, --find or the
// prompt; the results go to the platform's console as text, or with --json
// as one document to `out` (the console then being for messages only).
// A --find that does not name exactly one port is one line on `err` and
// exit status 1. A failure that ends the run is reported on the console:
// exit status 0, or 1 with --json, whose document was not written.
// Throws OutputFailure when `out` or the console cannot be written.
int run_boardscan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err);

}  // namespace boardscan
