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

#include "app/entry.h"
#include <boardscan/real_platform.h>
#include "terminal/ansi_console.h"
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

// One bus's run and what it showed, kept for the end.
struct BusRun {
  std::string device;
  std::ostringstream document;  // --json, --csv
  std::ostringstream console;   // the console's lines
  std::ostringstream messages;  // the lines for standard error
  int status = 0;
  std::exception_ptr failure;
  bool done = false;  // under Finished::mutex
};

// Which buses have finished, for the thread that shows them in order.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
};

void scan_bus(const Options& options, BusRun& bus, bool colours, Finished& finished) {
  try {
    Options one = options;
    one.ports = {bus.device};
    one.line = line_for_port(options, bus.device);
    // The platform is this thread's alone; only its console is replaced, by
    // one that keeps the lines for the end.
    RealPlatform real(one.line, ColourChoice::never);
    Platform& base = real.platform();
    AnsiConsole console(bus.console, colours);
    Platform platform{console, base.input, base.ports, base.modbus, base.pause};
    bus.status = run_boardscan(one, platform, bus.document, bus.messages);
  } catch (...) {
    bus.failure = std::current_exception();
  }
  const std::lock_guard lock(finished.mutex);
  bus.done = true;
  finished.changed.notify_all();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line for standard error names the bus it is about: "boardscan: DEVICE:
// ..." unless it names the port already.
void write_messages(const BusRun& bus, std::ostream& err) {
  const std::string device = escape_controls(bus.device);
  const std::string program = "boardscan: ";
  for (const std::string& line : lines_of(bus.messages.str())) {
    if (line.rfind(program, 0) == 0 && line.find(device) == std::string::npos) {
      err << program << device << ": " << line.substr(program.size()) << "\n";
    } else {
      err << line << "\n";
    }
  }
}

// A CSV field as RFC 4180 writes it.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void write_json(const std::list<BusRun>& buses, std::ostream& out) {
  out << "[\n";
  bool first = true;
  for (const BusRun& bus : buses) {
    out << (first ? "" : ",\n");
    first = false;
    const std::vector<std::string> lines = lines_of(bus.document.str());
    if (lines.empty()) {
      out << "  null";
      continue;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) out << (i == 0 ? "" : "\n") << "  " << lines[i];
  }
  out << "\n]\n";
}

void write_csv(const std::list<BusRun>& buses, std::ostream& out) {
  bool header = false;
  for (const BusRun& bus : buses) {
    const std::vector<std::string> lines = lines_of(bus.document.str());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        if (!header) out << "port," << lines[0] << "\n";
        header = true;
        continue;
      }
      out << csv_field(bus.device) << "," << lines[i] << "\n";
    }
  }
}

}  // namespace

int run_several_buses(const Options& options, std::ostream& out, std::ostream& err) {
  // With --json or --csv the console is for messages, on standard error.
  const bool colours =
      options.document() ? standard_error_colours(options.colour) : standard_output_colours(options.colour);
  std::list<BusRun> buses;  // each thread writes to its own, in place
  for (const std::string& device : options.ports) buses.emplace_back().device = device;
  Finished finished;
  AnsiConsole headings(options.document() ? err : out, colours);
  {
    std::vector<std::jthread> threads;
    for (BusRun& bus : buses) {
      threads.emplace_back([&options, &bus, colours, &finished] { scan_bus(options, bus, colours, finished); });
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
      if (!options.document() || !shown.empty()) {
        headings.print({{Colour::green, "Bus on"}, {Colour::yellow, escape_controls(bus.device)}});
        (options.document() ? err : out) << shown;
      }
      out.flush();
      check_written(out);
      write_messages(bus, err);
      err.flush();
    }
  }
  if (options.format == OutputFormat::json) write_json(buses, out);
  if (options.format == OutputFormat::csv) write_csv(buses, out);
  out.flush();
  check_written(out);
  int status = 0;
  for (const BusRun& bus : buses) status = std::max(status, bus.status);
  return status;
}

}  // namespace boardscan
