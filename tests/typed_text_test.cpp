// What the user types and what the ports are called, shown back safely.

#include <gtest/gtest.h>

#include "app/entry.h"
#include "terminal/quoted_text.h"
#include "support/fakes.h"

namespace boardscan::testing {
namespace {

// Each typed line gets a run of its own, with one listed port whose device path does not exist.
// The run must still return 0 and end in one short error line that carries no control bytes from
// the input.
TEST(Keyboard, HugeAndBinaryLinesAreRefusedReadably) {
  // The second literal is split before "1m" because a hex escape takes in every hex digit after
  // it, so \x9b followed directly by 1 would be read as one escape.
  const std::string lines[] = {std::string(1 << 20, '7') + "x", "\x01\x02\xff\xfe\x1b[2J\xc2\x9b" "1m",
                               std::string(1 << 20, '9')};
  for (const std::string& typed : lines) {
    TestPlatform test;
    test.ports.ports = {{"/dev/boardscan-no-such-port", "Port"}};
    test.input.lines = {typed};
    test.output.str("");
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(run_boardscan(Options{}, test.platform, out, errors), 0);
    // Starting rfind at size - 2 steps over the final newline and finds the one before the last
    // line: in "a\nb\n" it finds index 1, and the text from index 2, "b\n", is kept.
    const std::string shown = test.output.str().substr(test.output.str().rfind('\n', test.output.str().size() - 2) + 1);
    const Screen screen = read_screen(shown);  // would throw on a stray escape sequence
    ASSERT_EQ(screen.lines.size(), 1u);
    EXPECT_EQ(screen.lines[0].text.rfind("Register operation error! ", 0), 0u) << screen.lines[0].text;
    EXPECT_LT(screen.lines[0].text.size(), 160u);
    // The input holds C2 9B, the UTF-8 form of the control character U+009B, which some terminals
    // obey like ESC [.
    EXPECT_EQ(shown.find('\xc2'), std::string::npos);
  }
}

struct Escape {
  const char* raw;
  const char* shown;
};

// Prints the escaped form, so a failing case puts no raw control bytes in the log.
void PrintTo(const Escape& e, std::ostream* os) { *os << e.shown; }

class QuotedText : public ::testing::TestWithParam<Escape> {};

TEST_P(QuotedText, KeepsPrintableUtf8AndEscapesTheRest) { EXPECT_EQ(escape_quoted(GetParam().raw), GetParam().shown); }

// C2 9B is well-formed UTF-8 but a control character, so it is escaped like a malformed sequence.
// C0 AF is a slash spelt in two bytes, ED A0 80 is the surrogate U+D800, and E2 82 is the euro
// sign without its last byte.
INSTANTIATE_TEST_SUITE_P(Cases, QuotedText,
                         ::testing::Values(Escape{"P\xc3\xa9riph\xc3\xa9rique s\xc3\xa9rie", "P\xc3\xa9riph\xc3\xa9rique s\xc3\xa9rie"},
                                           Escape{"it's a \\ path", "it\\'s a \\\\ path"},
                                           Escape{"tab\tend\x7f", "tab\\x09end\\x7F"},
                                           Escape{"\xff\xfe", "\\xFF\\xFE"},
                                           Escape{"csi\xc2\x9b", "csi\\xC2\\x9B"},
                                           Escape{"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
                                           Escape{"cut\xe2\x82", "cut\\xE2\\x82"},
                                           Escape{"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
                                           Escape{"euro\xe2\x82\xac", "euro\xe2\x82\xac"}));

TEST(PlainConsole, WritesNoColourCodesWhereTheTerminalRefusesThem) {
  std::ostringstream out;
  AnsiConsole console(out, false);
  console.print({{Colour::red, "Timeout error!"}, {Colour::standard, "no serial port found"}});
  EXPECT_EQ(console.colour_code(Colour::green), "");
  EXPECT_EQ(out.str(), "Timeout error! no serial port found\n");
}

}  // namespace
}  // namespace boardscan::testing
