// Board decoding: a board exactly for 0 to 7, with a two-digit binary address.
#include <cstdint>
#include <cstdlib>

#include "scan/board_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Big-endian, so bytes 00 06 give 6; bytes after the second are ignored.
  const auto value = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const auto board = boardscan::decode_board(value);
  if (board.has_value() != (value < 8)) std::abort();
  if (board) {
    const std::string& address = board->board_address;
    // Checked before std::stoi below, which would throw on text without digits.
    if (address.size() != 2 || address.find_first_not_of("01") != std::string::npos) std::abort();
    // Value 6 (binary 110) must give address "11", which is 3, and type 0.
    if (std::stoi(address, nullptr, 2) != value >> 1 || std::stoi(board->board_type) != (value & 1)) std::abort();
  }
  return 0;
}
