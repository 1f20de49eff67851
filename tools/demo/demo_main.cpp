// boardscan-demo DEVICE DESCRIPTION [BOARDSCAN OPTIONS]: boardscan with one
// more port listed first, such as a simulated installation's pseudo-terminal.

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

namespace {

// The machine's own ports, after the extra one.
class PortsWithExtra final : public boardscan::SerialPortDirectory {
 public:
  // Keeps its own copy of the extra port but only a reference to the machine's directory, which
  // must outlive this object.
  PortsWithExtra(boardscan::SerialPortInfo extra, boardscan::SerialPortDirectory& machine)
      : extra_(std::move(extra)), machine_(machine) {}

  // Asks the machine anew at each call, so ports plugged in between two calls show up; the extra
  // one stays first.
  std::vector<boardscan::SerialPortInfo> list_ports() override {
    std::vector<boardscan::SerialPortInfo> ports = {extra_};
    for (auto& port : machine_.list_ports()) ports.push_back(std::move(port));
    return ports;
  }

 private:
  boardscan::SerialPortInfo extra_;
  boardscan::SerialPortDirectory& machine_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace boardscan;
  ensure_standard_streams();
  if (argc < 3) {
    std::cerr << "usage: boardscan-demo DEVICE DESCRIPTION [BOARDSCAN OPTIONS]\n";
    return 2;
  }
  // With just DEVICE and DESCRIPTION given, argv + 3 equals argv + argc and boardscan gets no
  // options.
  const auto command = read_command_line({argv + 3, argv + argc}, std::cout, std::cerr);
  // The variant holds either an exit status, which ends the program here, or the options to run
  // with.
  if (const int* status = std::get_if<int>(&command)) return *status;
  const Options& options = std::get<Options>(command);
  try {
    set_up_colours(options.colour);
    RealPlatform real(options.line);
    std::optional<TraceFile> trace;
    // The trace is built on `real`, so it is declared after it and destroyed before it.
    if (options.trace) trace.emplace(*options.trace, real.rtu());
    Platform& base = real.platform();
    PortsWithExtra ports({argv[1], argv[2]}, base.ports);
    AnsiConsole messages(std::cerr, standard_error_colours(options.colour));
    // For JSON the console's messages go to standard error, apart from the report on standard
    // output.
    Platform platform{options.json ? messages : base.console, base.input, ports, base.modbus, base.pause};
    const int status = run_boardscan(options, platform, std::cout, std::cerr);
    // Checked before the status is returned, so an OutputFailure thrown here turns even a
    // successful run into exit status 1.
    if (trace) trace->check();
    return status;
  } catch (const OutputFailure& failure) {
    // A reader that closed the pipe early, as head does, gets no message, but the status is still
    // 1.
    if (!failure.closed_pipe()) std::cerr << "boardscan: " << failure.what() << "\n";
    return 1;
  }
}
