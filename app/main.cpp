#include <iostream>
#include <variant>

#include "app/command_line.h"
#include "app/entry.h"
#include "console/colour_setup.h"
#include "platform/failures.h"
#include "platform/real_platform.h"
#include "platform/terminal/terminal_setup.h"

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
    Platform& base = real.platform();
    if (!options.json) return run_boardscan(options, base, std::cout, std::cerr);
    // Standard output holds the document alone; the rest goes to standard error.
    AnsiConsole messages(std::cerr, standard_error_colours(options.colour));
    Platform platform{messages, base.input, base.ports, base.modbus, base.pause};
    return run_boardscan(options, platform, std::cout, std::cerr);
  } catch (const OutputFailure& failure) {
    if (!failure.closed_pipe()) std::cerr << "boardscan: " << failure.what() << "\n";
    return 1;
  }
}
