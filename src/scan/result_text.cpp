#include <boardscan/result_text.h>

#include <boardscan/scan.h>
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

const char* const register_names[] = {"Detected boards", "First board data", "Second board data",
                                      "Third board data", "Fourth board data"};

}  // namespace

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
