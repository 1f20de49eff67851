#include <boardscan/boards.h>

namespace boardscan {

namespace {
constexpr std::uint16_t board_value_limit = 8;
}

std::string BoardReport::message() const {
  return kind == BoardKind::analog_input ? "Analog input board at address:" : "Analog output board at address:";
}

std::optional<BoardReport> decode_board(std::uint16_t value) {
  if (value >= board_value_limit) return std::nullopt;
  // Three binary digits, bit 2 first: the address is the first two, the type the last.
  std::string bits;
  for (int bit = 2; bit >= 0; --bit) bits += ((value >> bit) & 1) != 0 ? '1' : '0';
  const std::string board_address = bits.substr(0, 2);
  const std::string board_type = bits.substr(2);
  return BoardReport{board_type == "0" ? BoardKind::analog_input : BoardKind::analog_output, board_address};
}

}  // namespace boardscan
