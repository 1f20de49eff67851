#pragma once
// The whole program on one port: its choice, the mode the options choose,
// and the one handling of the failures that end it.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/messages.h"
#include "app/modes.h"
#include "app/progress_line.h"
#include <boardscan/platform.h>

namespace boardscan {

// What the program adds around a mode.
struct RunSteps {
  // Where the greeting, the port list and the prompt go; the platform's
  // console when none.
  ColourConsole* prompt = nullptr;
  // Taken once the port is chosen, before the port is opened or anything is
  // sent (the start of a trace); it may throw OutputFailure.
  std::function<void(const std::string& device)> before_scan;
  // Where a long mode shows how far it has got, for a person watching; none
  // for a file or a pipe.
  ProgressLine* progress = nullptr;
  // Takes the report of a --json or --csv run; none: it is written to `out`
  // as the run's document (several buses keep theirs for one document).
  std::function<void(const Report&)> document;
};

// How one port's run ended.
struct BusOutcome {
  int status = 0;
  // Why a port named on the command line could not be used (it could not be
  // opened, or failed while --detect or --listen used it), naming the port;
  // none when it could. Nothing else was shown then.
  std::optional<std::string> unusable;
};

// Runs boardscan on one port as `options` say: the port from --port, --find
// or the prompt, then the mode chosen (app/modes.h) with its results on the
// platform's console as text, or its report to steps.document (by default
// as the document on `out`: JSON, or a CSV table). Lines for standard error
// go to `messages`. A --find that does not name exactly one port is one line
// there and status 1. A named port is opened once before anything is sent.
// A failure that ends the run is reported on the console in one red line:
// exit status 0, or 1 with --json or --csv, whose document was not written.
// Throws OutputFailure when `out` or the console cannot be written.
BusOutcome run_bus(const Options& options, Platform& platform, std::ostream& out, Messages& messages,
                   const RunSteps& steps = {});

// run_bus for the program's one port: a port that cannot be used is one line
// on `err`, status 1.
int run_boardscan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err,
                  const RunSteps& steps = {});

}  // namespace boardscan
