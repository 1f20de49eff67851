#include "app/program.h"

#include <iostream>
#include <variant>

#include "app/capture_file.h"
#include "app/command_line.h"
#include "app/entry.h"
#include "app/plan_file.h"
#include "app/several_buses.h"
#include "app/trace_file.h"
#include <boardscan/failures.h>
#include <boardscan/real_platform.h>
#include "terminal/ansi_console.h"
#include "terminal/terminal_setup.h"

namespace boardscan {

namespace {

// The machine's own ports, after one more.
class PortsAfter final : public SerialPortDirectory {
 public:
  PortsAfter(SerialPortInfo first, SerialPortDirectory& machine) : first_(std::move(first)), machine_(machine) {}

  std::vector<SerialPortInfo> list_ports() override {
    std::vector<SerialPortInfo> ports = {first_};
    for (auto& port : machine_.list_ports()) ports.push_back(std::move(port));
    return ports;
  }

 private:
  SerialPortInfo first_;
  SerialPortDirectory& machine_;
};

// What standard output holds besides the console's lines, for a trace that
// may not go there: "the JSON document", "the CSV table", or nothing.
std::string standard_output_use(OutputFormat format) {
  switch (format) {
    case OutputFormat::json: return "the JSON document";
    case OutputFormat::csv: return "the CSV table";
    case OutputFormat::text: break;
  }
  return "";
}

// Stops the platform's observers before the writers they write to close.
struct WatchedLine {
  explicit WatchedLine(RealPlatform& watched) : real(watched) {}
  RealPlatform& real;
  WatchedLine(const WatchedLine&) = delete;
  WatchedLine& operator=(const WatchedLine&) = delete;
  ~WatchedLine() {
    real.observe_exchanges(nullptr);
    real.observe_listening(nullptr);
  }
};

int run(const std::vector<std::string>& arguments, const std::optional<SerialPortInfo>& listed_first) {
  const auto command = read_command_line(arguments, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&command)) {
    std::cout.flush();
    check_written(std::cout);
    return *status;
  }
  Options options = std::get<Options>(command);
  // Before the port is opened: a plan that cannot be read is a mistake, and
  // the line settings of its report are those the port is opened at.
  if (!read_plan(options, std::cerr)) return 2;
  // Opened before the port is chosen: one that cannot be written stops the
  // program before the prompt.
  std::optional<CaptureFile> capture;
  if (options.capture) {
    // Standard output takes the capture alone, as "-"; by another name it
    // would mix it with the report.
    const std::string document = standard_output_use(options.format);
    capture.emplace(*options.capture,
                    options.capture_on_standard_output() || !document.empty() ? document : "the report",
                    options.ports, options.scan.expect);
  }
  if (options.ports.size() > 1) {
    const int status = run_several_buses(options, std::cout, std::cerr, capture ? &*capture : nullptr);
    if (capture) capture->check();
    return status;
  }
  if (options.ports.size() == 1) options.line = line_for_port(options, options.ports.front());
  RealPlatform real(options.line, options.colour);
  std::optional<TraceFile> trace;
  if (options.trace) {
    trace.emplace(*options.trace, options.line, standard_output_use(options.format),
                  options.ports.empty() ? std::nullopt : std::optional<std::string>(options.ports.front()),
                  options.scan.expect);
  }
  // The writers are told of the exchanges until they are closed.
  const WatchedLine watched{real};
  Platform& base = real.platform();
  std::optional<PortsAfter> ports;
  if (listed_first) ports.emplace(*listed_first, base.ports);
  // With --json or --csv standard output holds the document alone; the rest
  // goes to standard error.
  AnsiConsole messages(std::cerr, standard_error_colours(options.colour));
  ColourConsole& console =
      options.document() || options.capture_on_standard_output() ? static_cast<ColourConsole&>(messages) : base.console;
  SerialPortDirectory& port_list = ports ? static_cast<SerialPortDirectory&>(*ports) : base.ports;
  Platform platform{console, base.input, port_list, base.modbus, base.pause};
  RunSteps steps;
  // Results going to a file or a pipe while a person types at a terminal:
  // the greeting, the list and the prompt are for the person.
  if (!is_terminal(StandardStream::output) && is_terminal(StandardStream::input)) steps.prompt = &messages;
  if (trace || capture) {
    steps.before_scan = [&](const std::string& device) {
      if (trace) trace->start(device, options.scan.addresses, options.mode == ModeKind::detect);
      if (capture) watch_line(real, *capture, capture->start(device), trace ? &*trace : nullptr);
      else real.observe_exchanges([&](const ExchangeRecord& exchange) { trace->add(exchange); });
    };
  }
  // A long mode (the search for the line settings, the listening, a scan
  // whose document comes at its end) keeps one line up to date for a person
  // watching; a file or a pipe gets only its result. A trace on the terminal
  // already shows every request as it goes, and its lines would be written
  // into the progress line.
  std::unique_ptr<ProgressLine> progress;
  if (!(trace && trace->on_terminal())) progress = progress_on_standard_error();
  steps.progress = progress.get();
  const int status = run_boardscan(options, platform, std::cout, std::cerr, steps);
  if (trace) trace->check();
  if (capture) capture->check();
  return status;
}

}  // namespace

int boardscan_main(const std::vector<std::string>& arguments, const std::optional<SerialPortInfo>& listed_first) {
  const bool output_closed = is_closed(StandardStream::output);
  ensure_standard_streams();
  if (output_closed) {
    std::cerr << "boardscan: cannot write to standard output: it is closed\n";
    return 1;
  }
  // A scan ended by Ctrl+C or a kill leaves the port as it was found.
  restore_ports_on_signals();
  try {
    return run(arguments, listed_first);
  } catch (const OutputFailure& failure) {
    if (!failure.closed_pipe()) std::cerr << "boardscan: " << failure.what() << "\n";
    return 1;
  } catch (const std::exception& failure) {
    // Nothing the program means to throw: out of memory, say.
    std::cerr << "boardscan: " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace boardscan
