// When colour codes go out, and that the text around them stays the same.
#include <gtest/gtest.h>

#include <sstream>

#include "terminal/ansi_console.h"
#include "terminal/stream_line_input.h"
#include <boardscan/failures.h>

namespace boardscan {
namespace {

// One row of the decision table: the three inputs of colours_wanted and the answer it must give.
struct Decision {
  ColourChoice choice;
  bool colour_terminal;
  const char* no_color;  // null: unset
  bool colours;
};

// googletest calls this to name a row when it fails. A null no_color is printed as "(unset)",
// since a null char pointer must not be streamed.
void PrintTo(const Decision& d, std::ostream* os) {
  *os << static_cast<int>(d.choice) << (d.colour_terminal ? " terminal" : " file") << " NO_COLOR="
      << (d.no_color ? d.no_color : "(unset)");
}

class ColourDecision : public ::testing::TestWithParam<Decision> {};

TEST_P(ColourDecision, FollowsTheTerminalNoColorAndTheOption) {
  EXPECT_EQ(colours_wanted(GetParam().choice, GetParam().colour_terminal, GetParam().no_color), GetParam().colours);
}

// The option outranks both other inputs: always gives colours to a file even with NO_COLOR at 1,
// and never withholds them from a terminal. Only automatic looks at the terminal and NO_COLOR.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourDecision,
    ::testing::Values(Decision{ColourChoice::automatic, true, nullptr, true},
                      Decision{ColourChoice::automatic, false, nullptr, false},
                      Decision{ColourChoice::automatic, true, "1", false},
                      Decision{ColourChoice::automatic, true, "", true},  // set but empty counts as unset
                      Decision{ColourChoice::always, false, "1", true},
                      Decision{ColourChoice::never, true, nullptr, false}));

TEST(PlainOutput, IsTheColouredOutputWithoutItsCodes) {
  std::ostringstream coloured;
  std::ostringstream plain;
  // Both consoles get the same calls; the comparison with &coloured turns the codes on for the
  // first stream only.
  for (auto* out : {&coloured, &plain}) {
    AnsiConsole console(*out, out == &coloured);
    console.print({{Colour::green, "\nBoards found at MODBUS address:"}, {Colour::yellow, "3"}});
    console.write_line({{Colour::cyan, "Address"}, {Colour::standard, "  "}, {Colour::cyan, "Name"}});
    console.flush();
  }
  std::string stripped = coloured.str();
  // Each code runs from the escape byte to the next 'm', both included: for "\x1b[32m" at 0 the
  // 'm' is at 4, so 5 bytes go.
  for (std::size_t at; (at = stripped.find('\x1b')) != std::string::npos;) stripped.erase(at, stripped.find('m', at) - at + 1);
  EXPECT_EQ(plain.str(), stripped);
  EXPECT_EQ(plain.str().find('\x1b'), std::string::npos);
}

// A stream that refuses every byte, as a full disk does.
class FullBuffer final : public std::streambuf {
 protected:
  // The buffer has no put area, so each byte written comes here, and eof makes the stream set its
  // bad state.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(UnwritableOutput, IsAnOutputFailureNotASilentSuccess) {
  FullBuffer full;
  std::ostream out(&full);
  AnsiConsole console(out, false);
  EXPECT_THROW(console.print({{Colour::standard, "lost"}}), OutputFailure);
}

// The line comes back without its newline, and the end of the input is an empty optional, not an
// exception.
TEST(StreamInput, IsNoTerminalAndEndsWithoutFailure) {
  std::istringstream in("2\n");
  StreamLineInput input(in);
  EXPECT_FALSE(input.shows_typing());
  EXPECT_EQ(input.read_line(), "2");
  EXPECT_EQ(input.read_line(), std::nullopt);
}

}  // namespace
}  // namespace boardscan
