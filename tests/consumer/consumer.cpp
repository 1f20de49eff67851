// consumer DESCRIPTION DEVICE: lists the machine's ports plus DEVICE,
// described as DESCRIPTION, finds that port by its description and scans it,
// watching the exchanges as a trace would; then reads its own report back
// as a plan and compares the scan with it.

#include "platform/platform.h"  // the consumer's own

#include <boardscan/boardscan.h>

#include <iostream>

namespace {

// Adds one port to a directory that it holds by reference, so the wrapped directory must outlive
// it; in main both live until the program ends.
class PortsPlusOne final : public boardscan::SerialPortDirectory {
 public:
  PortsPlusOne(boardscan::SerialPortDirectory& machine, boardscan::SerialPortInfo extra)
      : machine_(machine), extra_(std::move(extra)) {}
  std::vector<boardscan::SerialPortInfo> list_ports() override {
    auto ports = machine_.list_ports();
    // The extra port goes last, on a list fetched afresh at each call. A device the machine
    // already lists would appear twice.
    ports.push_back(extra_);
    return ports;
  }

 private:
  boardscan::SerialPortDirectory& machine_;
  boardscan::SerialPortInfo extra_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: consumer DESCRIPTION DEVICE\n";
    return 2;
  }
  const consumer::MyPlatform mine;
  boardscan::set_up_colours(boardscan::ColourChoice::never);
  boardscan::RealPlatform real;
  boardscan::Platform& base = real.platform();
  // SerialPortInfo takes the device first and the description second, the reverse of the command
  // line's order.
  PortsPlusOne ports(base.ports, {argv[2], argv[1]});
  // Only the ports differ from the real platform. The Modbus master is still the one from real, so
  // the observer set on real sees this scan's exchanges.
  boardscan::Platform platform{base.console, base.input, ports, base.modbus, base.pause};
  try {
    const auto device = boardscan::search_serial_port_id(argv[1], false, platform);
    if (!device) {
      std::cout << "no port described as " << argv[1] << "\n";
      return 1;
    }
    int exchanges = 0;
    std::string first_exchange;
    real.observe_exchanges([&](const boardscan::ExchangeRecord& exchange) {
      // The count is tested before it is raised, so the text is made for the first exchange alone.
      if (exchanges++ == 0) first_exchange = boardscan::exchange_text(exchange);
    });
    int answered = 0;
    const auto results = boardscan::scan_nodes(*device, platform, [&](const boardscan::NodeResult& result) {
      if (result.answered()) ++answered;
    });
    // Stops the watching once the scan is over, so that no observer keeps references to the two
    // locals.
    real.observe_exchanges(nullptr);
    std::cout << "boardscan " << boardscan::library_version() << " at " << boardscan::line_text({}) << "\n";
    std::cout << mine.name << ": " << results.size() << " addresses, " << answered << " answered\n";
    // Prints the first line of the text only; if it has no line break, find gives npos and substr
    // takes it whole.
    std::cout << exchanges << " exchanges, the first " << first_exchange.substr(0, first_exchange.find('\n'))
              << "\n";
    boardscan::ScanReport report{boardscan::library_version(), *device, std::nullopt, {}, results, std::nullopt};
    const auto plan = boardscan::read_expected_installation(boardscan::json_report(report));
    // The pointer is null if the variant holds something other than a plan; then no differences
    // line is printed and the exit code is still 0.
    if (const auto* expected = std::get_if<boardscan::ExpectedInstallation>(&plan)) {
      std::cout << boardscan::compare_installation(expected->nodes, results).size()
                << " differences from its own report\n";
    }
    for (const auto& result : results) {
      for (const auto& board : result.boards) std::cout << result.address << ": " << board.message() << " " << board.board_address << "\n";
    }
  } catch (const boardscan::CommunicationFailure& failure) {
    std::cout << "communication failure: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
