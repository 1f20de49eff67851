#include "scan/board_decoding.h"

#include <gtest/gtest.h>

namespace boardscan {
namespace {

struct BoardCase {
  std::uint16_t value;
  const char* message;
  const char* address;
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.value; }

class BoardDecoding : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardDecoding, TypeBitAndAddressBits) {
  const auto board = decode_board(GetParam().value);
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

TEST(BoardDecodingLimit, EightAndAboveDescribeNoBoard) {
  for (const std::uint16_t value : {8, 9, 16, 256, 65535}) {
    EXPECT_FALSE(decode_board(value).has_value()) << value;
  }
}

}  // namespace
}  // namespace boardscan
