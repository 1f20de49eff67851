/*
 * Checks decode_board twice over: against a table of literal results for the eight values that
 * yield a board, and in a sweep of the 16-bit range that computes each expected result from the
 * bits. Only the sweep checks the board's kind and that larger values yield nothing. The tests
 * share no state, so they can run in any order.
 */
#include <boardscan/boards.h>

#include <gtest/gtest.h>

namespace boardscan {
namespace {

struct BoardCase {
  std::uint16_t value;
  const char* message;
  const char* address;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BoardCase; without it a failing case is shown as raw bytes.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.value; }

class BoardDecoding : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardDecoding, TypeBitAndAddressBits) {
  const auto board = decode_board(GetParam().value);
  // Stops the test here on an empty result, since the lines below dereference it.
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(board->message(), GetParam().message);
  EXPECT_EQ(board->board_address, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(EveryBoardValue, BoardDecoding,
                         ::testing::Values(BoardCase{0, "Analog input board at address:", "00"},
                                           BoardCase{1, "Analog output board at address:", "00"},
                                           BoardCase{2, "Analog input board at address:", "01"},
                                           BoardCase{3, "Analog output board at address:", "01"},
                                           BoardCase{4, "Analog input board at address:", "10"},
                                           BoardCase{5, "Analog output board at address:", "10"},
                                           BoardCase{6, "Analog input board at address:", "11"},
                                           BoardCase{7, "Analog output board at address:", "11"}));

// Every value a register can hold: a board exactly for 0 to 7, its type from
// bit 0 and its two-digit address from bits 2 and 1; none for 8 and above.
TEST(BoardDecodingAllValues, BoardExactlyForZeroToSeven) {
  int boards = 0;
  // The counter is wider than 16 bits because a 16-bit one would wrap from 0xffff to 0 and never
  // end the loop.
  for (std::uint32_t value = 0; value <= 0xffff; ++value) {
    const auto board = decode_board(static_cast<std::uint16_t>(value));
    if (value >= 8) {
      if (board) ADD_FAILURE() << value << " described a board";
      continue;
    }
    ASSERT_TRUE(board.has_value()) << value;
    ++boards;
    // The braces build a two-character string, high bit first: 4 is binary 100, giving "10".
    const std::string address{static_cast<char>('0' + ((value >> 2) & 1)), static_cast<char>('0' + ((value >> 1) & 1))};
    EXPECT_EQ(board->board_address, address) << value;
    EXPECT_EQ(board->kind, (value & 1) != 0 ? BoardKind::analog_output : BoardKind::analog_input) << value;
    EXPECT_EQ(board->message(), (value & 1) != 0 ? "Analog output board at address:" : "Analog input board at address:")
        << value;
  }
  EXPECT_EQ(boards, 8);
}

}  // namespace
}  // namespace boardscan
