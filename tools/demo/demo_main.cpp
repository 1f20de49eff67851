// boardscan-demo DEVICE DESCRIPTION [BOARDSCAN OPTIONS]: boardscan with one
// more port listed first, such as a simulated installation's pseudo-terminal.

#include <iostream>

#include "app/program.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: boardscan-demo DEVICE DESCRIPTION [BOARDSCAN OPTIONS]\n";
    return 2;
  }
  return boardscan::boardscan_main({argv + 3, argv + argc}, boardscan::SerialPortInfo{argv[1], argv[2]});
}
