#pragma once
// The bus scan: polls Modbus slave addresses (1 to 16 unless told others) on
// one serial port and reports, for every node that answers, its registers
// and the boards it carries; and the register table it shows them in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/colour_console.h>
#include <boardscan/failures.h>
#include <boardscan/platform.h>

namespace boardscan {

enum class BoardKind { analog_input, analog_output };

// What a board-data register says about the board in one slot of a node.
struct BoardReport {
  BoardKind kind;
  std::string board_address;  // two binary digits, "00" to "11"
  // "Analog input board at address:" or "Analog output board at address:"
  std::string message() const;
  bool operator==(const BoardReport&) const = default;
};

// Values 0 to 7 describe a board: bit 0 is its type, bits 2 and 1 its
// address. Any larger value describes none.
std::optional<BoardReport> decode_board(std::uint16_t value);

// What the scan found out about one slave address, before it is shown.
struct NodeResult {
  int address = 0;                        // the slave address, 1 to 247
  std::vector<std::uint16_t> registers;   // input registers 0 to 4 when the node answered
  std::vector<BoardReport> boards;        // what registers 1 to 4 describe, in register order
  std::optional<std::string> failure;     // why the address stayed silent; none when it answered
  FailureKind reason = FailureKind::unknown;  // the kind of that failure, when there is one

  bool answered() const { return !failure; }
};

// The addresses a scan asks when nobody says otherwise: 1 to 16.
std::vector<int> default_addresses();

// Reads input registers 0 to 4 of each address in turn and hands each
// address's result to `on_result` as soon as it is known (after the pause
// that follows a successful read). Returns one result per address, in the
// order of `addresses` (1 to 16 without them); no address, no result.
// Communication failures become the result of their address; an
// InvalidValueFailure ends the scan and reaches the caller. An address
// outside 1 to 247 among `addresses` is one, thrown before anything is sent.
// The port is released when the scan ends.
std::vector<NodeResult> scan_nodes(const std::string& port_name, Platform& platform,
                                   const std::function<void(const NodeResult&)>& on_result);
std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                   Platform& platform, const std::function<void(const NodeResult&)>& on_result);

// A node the installation is meant to hold, with its boards in register order.
struct ExpectedNode {
  int address = 0;
  std::vector<BoardReport> boards;
};

// One address where a scan differs from the installation expected.
struct NodeDifference {
  int address = 0;
  std::optional<std::vector<BoardReport>> expected;  // none: no node expected there
  std::optional<std::vector<BoardReport>> found;     // none: no node answered there
};

// The addresses, in ascending order, where `found` is not as `expected`
// says: a node expected that stayed silent (or whose address was not
// scanned), a node that answered and was not expected, and a node whose
// boards differ from those expected, in kind, board address or register
// order. Empty when the installation is as expected.
std::vector<NodeDifference> compare_installation(const std::vector<ExpectedNode>& expected,
                                                 const std::vector<NodeResult>& found);

// Scans and prints what it found as it goes, or one line saying why an
// address stayed silent.
void scan_system_config(const std::string& port_name, Platform& platform);

// Prints a table of registers register_address .. register_address +
// register_count - 1 named by `labels` (each shown in its own colour), with
// `registers` as their values, followed by a line break. There are as many
// rows as the shorter of the register run and the labels. Throws
// InvalidValueFailure when there are fewer values than rows.
void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, ColourConsole& console);
void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, Platform& platform);

}  // namespace boardscan
