/*
 * Goes through the slave addresses in turn, reads five input registers from each and prints them
 * as a table, followed by a line for each slot that decodes to a board. A CommunicationFailure at
 * any step of an address becomes one printed line and the loop goes on with the next address.
 * Other exceptions leave the scan, and a guard object closes the port on either way out.
 */
#include "scan/node_scan.h"

#include <chrono>

#include "platform/failures.h"
#include "platform/real_platform.h"
#include "scan/board_decoding.h"
#include "scan/register_table.h"

namespace boardscan {

namespace {

constexpr int first_slave = 1;
constexpr int last_slave = 16;
constexpr int first_register = 0;
constexpr int register_count = 5;
constexpr std::chrono::milliseconds pause_after_read{50};

const char* const register_names[register_count] = {"Detected boards", "First board data", "Second board data",
                                                    "Third board data", "Fourth board data"};

// Releases the port however the scan ends.
class PortRelease {
 public:
  // Keeps a reference, so the master must outlive the guard; copying is deleted so that one scan
  // closes once.
  explicit PortRelease(ModbusMaster& modbus) : modbus_(modbus) {}
  ~PortRelease() { modbus_.close(); }
  PortRelease(const PortRelease&) = delete;
  PortRelease& operator=(const PortRelease&) = delete;

 private:
  ModbusMaster& modbus_;
};

void report_node(int modbus_index, const std::vector<std::uint16_t>& registers, Platform& platform) {
  ColourConsole& console = platform.console;
  const std::string address = std::to_string(modbus_index);
  console.print({{Colour::green, "\nBoards found at MODBUS address:"}, {Colour::yellow, address}});

  std::vector<std::string> labels;
  for (const char* name : register_names) labels.push_back(console.colour_code(Colour::yellow) + name);
  print_table(first_register, register_count, labels, registers, platform);

  // Register 0 only counts boards; the slots are described by registers 1 to 4.
  for (std::size_t slot = 1; slot < registers.size(); ++slot) {
    // An empty result prints nothing for that slot.
    if (auto board = decode_board(registers[slot])) {
      console.print({{Colour::green, board->message()}, {Colour::yellow, board->board_address}});
    }
  }
}

}  // namespace

void scan_system_config(const std::string& port_name, Platform& platform) {
  // Stands outside the loop: the port is closed once after the last address, not between
  // addresses.
  PortRelease release(platform.modbus);
  for (int modbus_index = first_slave; modbus_index <= last_slave; ++modbus_index) {
    try {
      auto node = platform.modbus.open_node(port_name, modbus_index);
      const auto registers = node->read_input_registers(first_register, register_count);
      // Checked before report_node, which pairs five labels with the registers. An answer of 4
      // registers ends up in the catch below as "answer holds 4 registers instead of 5".
      if (registers.size() != register_count) {
        throw CommunicationFailure("answer holds " + std::to_string(registers.size()) + " registers instead of " +
                                   std::to_string(register_count));
      }
      // Reached only after a complete answer; a failed address moves on without this pause.
      platform.pause.pause(pause_after_read);
      report_node(modbus_index, registers, platform);
    } catch (const CommunicationFailure& failure) {
      platform.console.print({{Colour::light_magenta, "No boards at MODBUS address:"},
                              {Colour::yellow, std::to_string(modbus_index)},
                              {Colour::cyan, failure.what()}});
    }
  }
}

void scan_system_config(const std::string& port_name) {
  RealPlatform real;
  scan_system_config(port_name, real.platform());
}

}  // namespace boardscan
