/*
 * Turns the command line into options, builds the real platform, an optional trace and the
 * consoles from them, and hands the platform to run_boardscan. A command line that already settles
 * the run returns its own status before the platform is built. An OutputFailure caught here makes
 * the exit status 1.
 */
#include <iostream>
#include <optional>
#include <variant>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/trace_file.h"
#include <boardscan/console/colour_setup.h>
#include <boardscan/platform/failures.h>
#include <boardscan/platform/real_platform.h>
#include <boardscan/platform/terminal/terminal_setup.h>

int main(int argc, char** argv) {
  using namespace boardscan;
  ensure_standard_streams();
  const auto command = read_command_line({argv + 1, argv + argc}, std::cout, std::cerr);
  try {
    if (const int* status = std::get_if<int>(&command)) {
      std::cout.flush();
      check_written(std::cout);
      return *status;
    }
    const Options& options = std::get<Options>(command);
    // Before the real console is made: it takes the decision made here.
    set_up_colours(options.colour);
    RealPlatform real(options.line);
    // Declared after real, so destroyed first, while the platform whose rtu() it was given still
    // exists.
    std::optional<TraceFile> trace;
    if (options.trace) trace.emplace(*options.trace, real.rtu());
    Platform& base = real.platform();
    // With --json standard output holds the document alone; the rest goes to
    // standard error.
    AnsiConsole messages(std::cerr, standard_error_colours(options.colour));
    Platform platform{options.json ? messages : base.console, base.input, base.ports, base.modbus, base.pause};
    const int status = run_boardscan(options, platform, std::cout, std::cerr);
    if (trace) trace->check();
    return status;
  } catch (const OutputFailure& failure) {
    // A closed pipe gets no message, but the status is still 1.
    if (!failure.closed_pipe()) std::cerr << "boardscan: " << failure.what() << "\n";
    return 1;
  }
}
