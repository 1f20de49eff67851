#pragma once
// What a board-data register says about the board in one slot of a node.

#include <cstdint>
#include <optional>
#include <string>

namespace boardscan {

struct BoardReport {
  std::string board_type;     // "0" analog input, "1" analog output
  std::string board_address;  // two binary digits, "00" to "11"
  // "Analog input board at address:" or "Analog output board at address:"
  std::string message() const;
};

// Values 0 to 7 describe a board: bit 0 is its type, bits 2 and 1 its
// address. Any larger value describes none.
std::optional<BoardReport> decode_board(std::uint16_t value);

}  // namespace boardscan
