#pragma once
// Several buses at once: --port given more than once.

#include <ostream>

#include "app/capture_file.h"
#include "app/command_line.h"

namespace boardscan {

// Scans every port of options.ports at the same time, each on a thread of
// its own with its own RealPlatform, each bus in address order as one
// --port would. What each bus shows is kept until all are done, then
// written whole in the order the ports were given: as text, each bus's
// lines under a line naming its port on standard output (a port that could
// not be used says why there); with --json one array of the buses' reports
// (null for a port that gave none); with --csv one table of every bus's
// rows, each naming its port. The console's messages of a document run go
// to `err` under the same headings, and each bus's lines for `err` name the
// port. With `capture` every bus's frames go there, an interface per port
// in the order given; what would go to `out` but the document then goes to
// `err` when the capture takes standard output. The exit status is the
// worst of the buses'. Throws OutputFailure when `out` or the capture cannot
// be written.
int run_several_buses(const Options& options, std::ostream& out, std::ostream& err, CaptureFile* capture = nullptr);

}  // namespace boardscan
