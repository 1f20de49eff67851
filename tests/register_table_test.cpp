/*
 * Checks the table of register addresses, names and values as it appears on a terminal. The first
 * tests send labels and values through print_table to a test platform and read back its screen,
 * both as plain text and with the colours marked. The last two go one level lower: they render
 * cells directly, write the lines through an ANSI console into a string and read that string as a
 * screen. Alignment is therefore judged on visible text, with the colour codes already taken out.
 */
#include <boardscan/console_operations.h>

#include <gtest/gtest.h>

#include <boardscan/failures.h>
#include "terminal/text_table.h"
#include "support/fakes.h"

namespace boardscan::testing {
namespace {

class RegisterTable : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the screen holds the output of that test
  // alone.
  TestPlatform test;

  Screen print(std::uint32_t first, std::uint32_t count, std::vector<Cell> labels,
               std::vector<std::uint16_t> values) {
    print_table(first, count, labels, values, test.platform);
    return test.screen();
  }
};

TEST_F(RegisterTable, NodeScanCallShowsFiveColouredRows) {
  const Screen screen = print(0, 5,
                              {{Colour::yellow, "Detected boards"}, {Colour::yellow, "First board data"},
                               {Colour::yellow, "Second board data"}, {Colour::yellow, "Third board data"},
                               {Colour::yellow, "Fourth board data"}},
                              {2, 0, 5, 8, 65535});
  EXPECT_EQ(screen.texts(), (std::vector<std::string>{
                                "Address        Name               Value",
                                "-------------  -----------------  -----",
                                "0000 (0x0000)  Detected boards    2",
                                "0001 (0x0001)  First board data   0",
                                "0002 (0x0002)  Second board data  5",
                                "0003 (0x0003)  Third board data   8",
                                "0004 (0x0004)  Fourth board data  65535",
                            }));
  EXPECT_EQ(screen.lines[0].markup(), "[cyan]Address        Name               Value");
  EXPECT_EQ(screen.lines[4].markup(), "[green]0002 (0x0002)  [yellow]Second board data  [green]5");
  // The colour must be set back after the last row, or whatever is printed next would take it
  // over.
  EXPECT_EQ(screen.colour_at_end, Colour::standard);
}

// Here labels is a number of labels, not their texts, and the size of address_cells is the number
// of rows expected.
struct Shape {
  std::uint32_t first;
  std::uint32_t count;
  std::size_t labels;
  std::vector<std::string> address_cells;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.first << "+" << s.count << "x" << s.labels; }

// The fixture is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class RegisterTableShape : public RegisterTable, public ::testing::WithParamInterface<Shape> {};

TEST_P(RegisterTableShape, RowsFollowTheShorterOfRunAndLabels) {
  const Shape& shape = GetParam();
  std::vector<Cell> labels;
  std::vector<std::uint16_t> values;
  // There are as many values as labels, so the values never limit the rows here. Starting at 100
  // gives each value three digits, which the check of the last three characters relies on.
  for (std::size_t i = 0; i < shape.labels; ++i) {
    labels.push_back({Colour::standard, "label " + std::to_string(i)});
    values.push_back(static_cast<std::uint16_t>(100 + i));
  }
  const Screen screen = print(shape.first, shape.count, labels, values);
  // Fatal on purpose: the loop below indexes the screen's lines by the expected rows. The 2 stands
  // for the heading and the rule, which appear even when there are no rows.
  ASSERT_EQ(screen.lines.size(), 2 + shape.address_cells.size());
  for (std::size_t row = 0; row < shape.address_cells.size(); ++row) {
    const std::string& text = screen.lines[2 + row].text;
    EXPECT_EQ(text.substr(0, shape.address_cells[row].size()), shape.address_cells[row]);
    EXPECT_NE(text.find("label " + std::to_string(row)), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), std::to_string(100 + row));
  }
}

// A count of 5 with 3 labels gives 3 rows, and a count of 2 with 5 labels gives 2. Decimal and
// hexadecimal are padded to at least four digits, so 10 reads 0010 (0x000A). The last case passes
// 65535: the next address must read 65536 and not wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterTableShape,
    ::testing::Values(Shape{0, 0, 5, {}},
                      Shape{7, 5, 3, {"0007 (0x0007)", "0008 (0x0008)", "0009 (0x0009)"}},
                      Shape{0, 2, 5, {"0000 (0x0000)", "0001 (0x0001)"}},
                      Shape{10, 1, 1, {"0010 (0x000A)"}},
                      Shape{65535, 2, 2, {"65535 (0xFFFF)", "65536 (0x10000)"}}));

TEST_F(RegisterTable, FewerValuesThanRowsIsRefused) {
  // Three labels limit the run of 5 to three rows, and two values cannot fill them. The values are
  // measured against the rows, not against the count asked for.
  EXPECT_THROW(print(0, 5, {{Colour::standard, "a"}, {Colour::standard, "b"}, {Colour::standard, "c"}}, {1, 2}),
               InvalidValueFailure);
}

TEST(TextTable, ColumnsAlignOnWhatTheTerminalShows) {
  std::ostringstream table;
  AnsiConsole console(table);
  // The second row's first cell is three accented letters of two bytes each in UTF-8. The column
  // must be three wide, not six, and the colour codes around the green cell must not count either.
  for (const auto& line : render_table({{Colour::standard, "A"}, {Colour::standard, "B"}},
                                       {{{Colour::green, "xy"}, {Colour::standard, "1"}},
                                        {{Colour::standard, "\xC3\xA9\xC3\xA9\xC3\xA9"}, {Colour::standard, "2"}}})) {
    console.write_line(line);
  }
  const Screen screen = read_screen(table.str());
  EXPECT_EQ(screen.texts(), (std::vector<std::string>{"A    B", "---  -", "xy   1", "\xC3\xA9\xC3\xA9\xC3\xA9  2"}));
}

TEST(TextTable, EmptyCellsAtTheEndLeaveNoTrailingBlanks) {
  std::ostringstream table;
  AnsiConsole console(table);
  // The first row stops after its x, with no padding for the empty cells. In the second row the
  // empty middle cell must still be padded, as a 3 follows: two blanks, one for the column and two
  // more make the five between y and 3.
  for (const auto& line : render_table({{Colour::standard, "A"}, {Colour::standard, "B"}, {Colour::standard, "C"}},
                                       {{{Colour::green, "x"}, {Colour::standard, ""}, {Colour::standard, ""}},
                                        {{Colour::green, "y"}, {Colour::standard, ""}, {Colour::standard, "3"}}})) {
    console.write_line(line);
  }
  EXPECT_EQ(read_screen(table.str()).texts(), (std::vector<std::string>{"A  B  C", "-  -  -", "x", "y     3"}));
}

}  // namespace
}  // namespace boardscan::testing
