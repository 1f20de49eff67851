// boardscan-demo DEVICE DESCRIPTION: boardscan with one more port listed
// first, such as a simulated installation's pseudo-terminal.

#include <iostream>

#include "app/entry.h"
#include "console/colour_setup.h"
#include "platform/real_platform.h"
#include "platform/terminal/terminal_setup.h"

namespace {

// The machine's own ports, after the extra one.
class PortsWithExtra final : public boardscan::SerialPortDirectory {
 public:
  PortsWithExtra(boardscan::SerialPortInfo extra, boardscan::SerialPortDirectory& machine)
      : extra_(std::move(extra)), machine_(machine) {}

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
  boardscan::ensure_standard_streams();
  if (argc != 3) {
    std::cout << "usage: boardscan-demo DEVICE DESCRIPTION\n";
    return 2;
  }
  boardscan::set_up_colours();
  boardscan::RealPlatform real;
  boardscan::Platform& base = real.platform();
  PortsWithExtra ports({argv[1], argv[2]}, base.ports);
  boardscan::Platform platform{base.console, base.input, ports, base.modbus, base.tables, base.pause};
  return boardscan::run_boardscan(platform);
}
