#include <boardscan/result_text.h>

#include <utility>

#include <boardscan/scan.h>
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

const char* const register_names[] = {"Detected boards", "First board data", "Second board data",
                                      "Third board data", "Fourth board data"};

// "input 00, output 01", or what stands for no boards or no node.
std::string boards_text(const std::optional<std::vector<BoardReport>>& boards) {
  if (!boards) return "no node";
  if (boards->empty()) return "no boards";
  std::string text;
  for (const BoardReport& board : *boards) {
    text += (text.empty() ? "" : ", ") +
            std::string(board.kind == BoardKind::analog_input ? "input " : "output ") + board.board_address;
  }
  return text;
}

}  // namespace

void print_differences(const std::vector<NodeDifference>& differences, const std::vector<ExpectedNode>& expected,
                       ColourConsole& console) {
  bool first = true;
  // The block stands apart from the scan's lines.
  const auto label = [&](const char* text) { return std::string(std::exchange(first, false) ? "\n" : "") + text; };
  for (const NodeDifference& difference : differences) {
    const char* what = !difference.found      ? "Expected node missing at MODBUS address:"
                       : !difference.expected ? "Node not expected at MODBUS address:"
                                              : "Boards changed at MODBUS address:";
    console.print({{Colour::light_magenta, label(what)},
                   {Colour::yellow, std::to_string(difference.address)},
                   {Colour::cyan, "expected " + boards_text(difference.expected) + ", found " +
                                      boards_text(difference.found)}});
  }
  if (differences.empty()) {
    console.print({{Colour::green, label("Installation as expected:")},
                   {Colour::yellow, std::to_string(expected.size()) + (expected.size() == 1 ? " node" : " nodes")}});
    return;
  }
  console.print({{Colour::light_magenta, label("Installation differs from the expected one at")},
                 {Colour::yellow, std::to_string(differences.size()) +
                                      (differences.size() == 1 ? " address" : " addresses")}});
}

void print_node_result(const NodeResult& result, ColourConsole& console) {
  const std::string address = std::to_string(result.address);
  if (!result.answered()) {
    console.print({{Colour::light_magenta, "No boards at MODBUS address:"},
                   {Colour::yellow, address},
                   // It may name the port, whose name may hold anything.
                   {Colour::cyan, escape_controls(*result.failure)}});
    return;
  }
  console.print({{Colour::green, "\nBoards found at MODBUS address:"}, {Colour::yellow, address}});

  std::vector<Cell> labels;
  for (const char* name : register_names) labels.push_back({Colour::yellow, name});
  print_table(0, static_cast<std::uint32_t>(std::size(register_names)), labels, result.registers, console);

  for (const BoardReport& board : result.boards) {
    console.print({{Colour::green, board.message()}, {Colour::yellow, board.board_address}});
  }
}

}  // namespace boardscan
