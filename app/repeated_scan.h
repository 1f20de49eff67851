#pragma once
// --repeat: the usual scan, pass after pass, ending with each node's health
// and where the fault of the bus lies.

#include "app/modes.h"
#include <boardscan/line_settings.h>

namespace boardscan {

// Scans run.port options.scan.repeat times through run.platform, each pass
// as scan_nodes asks, with options.scan.retries, at `line` (`detected`,
// `other_master`: what a search found, for the report). run.progress (may
// be none) shows "pass 7 of 20: 3 nodes, 2 failures" before each pass.
// Ctrl+C ends the passes, between two addresses, with the report so far; a
// second Ctrl+C ends the program. A named port that fails ends them too.
// Then the last pass's results and the health report: as text on
// run.console, or as a document (JSON, or the health table as CSV with the
// diagnosis on the console).
// Returns the exit status: 1 when a named port failed, 4 when the diagnosis
// names a fault (a node or the line), else 0.
int repeat_scan(ModeRun& run, const LineSettings& line, bool detected, bool other_master);

}  // namespace boardscan
