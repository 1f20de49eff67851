#include <iostream>

#include "app/command_line.h"
#include "app/entry.h"
#include "console/colour_setup.h"
#include "platform/real_platform.h"
#include "platform/terminal/terminal_setup.h"

int main(int argc, char** argv) {
  boardscan::ensure_standard_streams();
  if (const auto status = boardscan::answer_command_line({argv + 1, argv + argc}, std::cout)) return *status;
  boardscan::set_up_colours();
  boardscan::RealPlatform real;
  return boardscan::run_boardscan(real.platform());
}
