#pragma once
// The whole program: port choice, scan, and the report of a failure that
// ends it.

#include <functional>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/progress_line.h"
#include <boardscan/platform.h>

namespace boardscan {

// What the program adds around a scan.
struct RunSteps {
  // Where the greeting, the port list and the prompt go; the platform's
  // console when none.
  ColourConsole* prompt = nullptr;
  // Taken once the port is chosen, before the port is opened or anything is
  // sent (the start of a trace); it may throw OutputFailure.
  std::function<void(const std::string& device)> before_scan;
  // Where the search for the line settings (--detect) shows how far it has
  // got, for a person watching; none for a file or a pipe.
  ProgressLine* progress = nullptr;
};

// Runs boardscan as `options` say. The port comes from --port, --find or the
// prompt; the results go to the platform's console as text, or with --json
// as one document, with --csv as one table, to `out` (the console then being
// for messages only). With options.expected the scan is compared with it: as
// lines on the console after the text or the table, in the JSON document;
// exit status 3 when they differ. Settings taken from the plan
// (options.line_from_plan) are named in one line on the console first.
// Exit status 1, with one line on `err` and nothing else: a --find that does
// not name exactly one port, and a port named by --port or --find that
// cannot be opened (tried once before anything is sent). A named port that
// fails during the scan keeps every address's line or entry and gives exit
// status 1 too. A failure that ends the run is reported on the console:
// exit status 0, or 1 with --json or --csv, whose document was not written.
// With --detect the line settings are searched for first (progress on
// steps.progress, when given); the settings found are one line on the
// console before the scan at them. Nothing found is one line on `err`,
// naming the settings tried, and exit status 1. Without --detect, a scan
// where every address stayed silent and nothing was heard adds one line on
// `err` pointing to wrong line settings and --detect.
// With --listen nothing is sent: the line's settings are found by listening
// (or taken as given), the line is listened to and what was heard is
// reported on the console, or with --json as one document on `out`; Ctrl+C
// ends the listening with the report so far. Nothing heard is one line on
// `err` and exit status 1. With --detect on a line where another master
// talks, one line says so after the settings found.
// Throws OutputFailure when `out` or the console cannot be written.
int run_boardscan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err,
                  const RunSteps& steps = {});

}  // namespace boardscan
