#include "app/several_buses.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/documents.h"
#include "app/entry.h"
#include <boardscan/real_platform.h>
#include "terminal/ansi_console.h"
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

// One bus's run and what it gave, kept for the end.
struct BusRun {
  std::string device;
  std::ostringstream console;   // the console's lines, as the console writes them
  std::ostringstream messages;  // the lines for standard error, each naming the bus
  std::optional<Report> report;  // --json, --csv
  BusOutcome outcome;
  std::uint32_t interface = 0;  // in the capture
  std::exception_ptr failure;
  bool done = false;  // under Finished::mutex
};

// Which buses have finished, for the thread that shows them in order.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
};

void scan_bus(const Options& options, BusRun& bus, bool colours, CaptureFile* capture, Finished& finished) {
  try {
    Options one = options;
    one.ports = {bus.device};
    one.line = line_for_port(options, bus.device);
    // The platform is this thread's alone; only its console is replaced, by
    // one that keeps the lines for the end.
    RealPlatform real(one.line, ColourChoice::never);
    if (capture) watch_line(real, *capture, bus.interface);
    Platform& base = real.platform();
    AnsiConsole console(bus.console, colours);
    Platform platform{console, base.input, base.ports, base.modbus, base.pause};
    Messages messages(bus.messages, escape_controls(bus.device));
    RunSteps steps;
    steps.document = [&bus](const Report& report) { bus.report = report; };
    std::ostringstream no_document;  // each report is kept instead
    bus.outcome = run_bus(one, platform, no_document, messages, steps);
  } catch (...) {
    bus.failure = std::current_exception();
  }
  const std::lock_guard lock(finished.mutex);
  bus.done = true;
  finished.changed.notify_all();
}

}  // namespace

int run_several_buses(const Options& options, std::ostream& out, std::ostream& err, CaptureFile* capture) {
  // With --json or --csv, or a capture on standard output, the console is
  // for messages, on standard error.
  const bool on_error = options.document() || options.capture_on_standard_output();
  const bool colours = on_error ? standard_error_colours(options.colour) : standard_output_colours(options.colour);
  std::list<BusRun> buses;  // each thread writes to its own, in place
  for (const std::string& device : options.ports) {
    BusRun& bus = buses.emplace_back();
    bus.device = device;
    if (capture) bus.interface = capture->start(device);
  }
  Finished finished;
  std::ostream& shown_on = on_error ? err : out;
  AnsiConsole headings(shown_on, colours);
  {
    std::vector<std::jthread> threads;
    for (BusRun& bus : buses) {
      threads.emplace_back(
          [&options, &bus, colours, capture, &finished] { scan_bus(options, bus, colours, capture, finished); });
    }
    // Each bus is shown whole as soon as it and every bus before it are
    // done, so that the first results come while slower buses still scan.
    for (const BusRun& bus : buses) {
      {
        std::unique_lock lock(finished.mutex);
        finished.changed.wait(lock, [&bus] { return bus.done; });
      }
      if (bus.failure) std::rethrow_exception(bus.failure);
      const std::string shown = bus.console.str();
      if (!options.document() || !shown.empty() || bus.outcome.unusable) {
        headings.print({{Colour::green, "Bus on"}, {Colour::yellow, escape_controls(bus.device)}});
        // A port that could not be used says why under its heading.
        if (bus.outcome.unusable) headings.print({{Colour::red, "Not scanned:"}, {Colour::standard, *bus.outcome.unusable}});
        shown_on << shown;
      }
      out.flush();
      check_written(out);
      err << bus.messages.str();
      err.flush();
    }
  }
  if (options.document()) {
    std::vector<std::optional<Report>> reports;
    for (const BusRun& bus : buses) reports.push_back(bus.report);
    out << document_text(options.format, reports, options.scan.identifies());
  }
  out.flush();
  check_written(out);
  int status = 0;
  for (const BusRun& bus : buses) status = std::max(status, bus.outcome.status);
  return status;
}

}  // namespace boardscan
