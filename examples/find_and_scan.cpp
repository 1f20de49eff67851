// Finds the serial port with a given description and scans it.
//
// usage: find_and_scan DESCRIPTION [DEVICE]
// With DEVICE, that port (such as a simulated installation's pseudo-terminal)
// is listed besides the machine's own ports, described as DESCRIPTION.

#include <boardscan/boardscan.h>

#include <iostream>

namespace {

// The machine's ports, and one more after them.
class PortsPlusOne final : public boardscan::SerialPortDirectory {
 public:
  PortsPlusOne(boardscan::SerialPortDirectory& machine, std::optional<boardscan::SerialPortInfo> extra)
      : machine_(machine), extra_(std::move(extra)) {}
  std::vector<boardscan::SerialPortInfo> list_ports() override {
    auto ports = machine_.list_ports();
    if (extra_) ports.push_back(*extra_);
    return ports;
  }

 private:
  boardscan::SerialPortDirectory& machine_;
  std::optional<boardscan::SerialPortInfo> extra_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: find_and_scan DESCRIPTION [DEVICE]\n";
    return 2;
  }
  const std::string description = argv[1];
  std::optional<boardscan::SerialPortInfo> extra;
  if (argc == 3) extra = boardscan::SerialPortInfo{argv[2], description};

  boardscan::set_up_colours();
  boardscan::RealPlatform real;
  boardscan::Platform& base = real.platform();
  PortsPlusOne ports(base.ports, extra);
  boardscan::Platform platform{base.console, base.input, ports, base.modbus, base.pause};

  try {
    const auto device = boardscan::search_serial_port_id(description, true, platform);
    if (!device) {
      std::cout << "No port is described as '" << description << "'\n";
      return 1;
    }
    std::cout << "Scanning " << *device << "\n";
    boardscan::scan_system_config(*device, platform);
  } catch (const boardscan::CommunicationFailure& failure) {
    std::cout << "Communication failure: " << failure.what() << "\n";
    return 1;
  } catch (const boardscan::InvalidValueFailure& failure) {
    std::cout << "Invalid value: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
