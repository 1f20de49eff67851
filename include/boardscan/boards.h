#pragma once
// The boards a node carries, as its board-data registers describe them.

#include <cstdint>
#include <optional>
#include <string>

#include <boardscan/library.h>

namespace boardscan {

enum class BoardKind { analog_input, analog_output };

// What a board-data register says about the board in one slot of a node.
struct BOARDSCAN_API BoardReport {
  BoardKind kind;
  std::string board_address;  // two binary digits, "00" to "11"
  // "Analog input board at address:" or "Analog output board at address:"
  std::string message() const;
  bool operator==(const BoardReport&) const = default;
};

// Values 0 to 7 describe a board: bit 0 is its type, bits 2 and 1 its
// address. Any larger value describes none.
BOARDSCAN_API std::optional<BoardReport> decode_board(std::uint16_t value);

}  // namespace boardscan
