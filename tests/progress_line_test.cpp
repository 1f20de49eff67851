// The progress line of the search for the line settings, as a terminal of
// a given width shows it.
#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace boardscan::testing {
namespace {

// Only speed and parity are set here; the 8 and the 1 in texts such as 8E1 come from the defaults
// of LineSettings, so a change of those defaults breaks the expected texts below.
LineSettings at(int baud, Parity parity) {
  LineSettings settings;
  settings.baud = baud;
  settings.parity = parity;
  return settings;
}

struct WidthCase {
  int width;
  const char* text;
};

// GoogleTest finds this by overload and names a failing case by its width instead of dumping the
// struct.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.width << " columns"; }

class ProgressText : public ::testing::TestWithParam<WidthCase> {};

// The longest it gets: 20 settings, 247 addresses, a six-digit speed.
TEST_P(ProgressText, FitsTheTerminalLeavingItsLastColumnFree) {
  const LineSettings settings = at(115200, Parity::even);
  const DetectionProgress progress{settings, 20, 20, 247, 247, 247};
  const std::string text = progress_text(progress, GetParam().width);
  EXPECT_EQ(text, GetParam().text);
  // The floor of 2 is for widths 0 and 1, where one character is still shown though no column can
  // stay free. The cast keeps both sides signed.
  EXPECT_LT(static_cast<int>(text.size()), std::max(GetParam().width, 2));
}

// The widths come in pairs around each change of form. The full text has 72 characters, so 73
// columns take it and 72 do not; the next forms have 56, 41, 21 and 10 and change in the same way.
// Below 11 columns even the speed and framing are cut: 10 columns leave nine characters. The
// widths also name the tests, so they must stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressText,
    ::testing::Values(WidthCase{200, "Looking for the line settings: 115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{73, "Looking for the line settings: 115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{72, "Line settings: 115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{57, "Line settings: 115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{56, "115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{42, "115200 8E1 (20 of 20), address 247 of 247"},
                      WidthCase{41, "115200 8E1 (20 of 20)"},
                      WidthCase{22, "115200 8E1 (20 of 20)"},
                      WidthCase{21, "115200 8E1"},
                      WidthCase{11, "115200 8E1"},
                      WidthCase{10, "115200 8E"},
                      WidthCase{1, "1"},
                      WidthCase{0, "1"}),
    [](const auto& info) { return std::to_string(info.param.width) + "_columns"; });

// The search as the progress line hears of it: two settings, two addresses.
void search(ProgressLine& line) {
  const LineSettings first = at(19200, Parity::none);
  const LineSettings second = at(9600, Parity::none);
  // Two reports per setting, differing only in the address: the plain style must fold each pair
  // into one line.
  line.show({first, 1, 20, 1, 1, 2});
  line.show({first, 1, 20, 2, 2, 2});
  line.show({second, 2, 20, 1, 1, 2});
  line.show({second, 2, 20, 2, 2, 2});
  line.erase();
}

TEST(ProgressLine, RewrittenInPlaceAtTheWidthTheTerminalHasNowThenErased) {
  std::ostringstream screen;
  // Captured by reference below, so a change of it between two calls of show is what the line
  // finds when it asks for the width again.
  int width = 80;
  std::vector<bool> on_screen;
  {
    // The inner scope ends the line's life before the checks, so anything its destructor writes or
    // reports is in what they compare.
    ProgressLine line(screen, ProgressStyle::rewritten, [&] { return width; },
                      [&](bool shown) { on_screen.push_back(shown); });
    const LineSettings first = at(19200, Parity::none);
    line.show({first, 1, 20, 1, 1, 2});
    // The full text would take 66 characters and the middle form 50; at 40 columns only the form
    // of 35 is left.
    width = 40;  // the window made narrower
    line.show({first, 1, 20, 2, 2, 2});
    line.erase();
    // A second erase, and then the destructor, find nothing on the screen: the expected output
    // holds one erasing sequence and the callback hears false once.
    line.erase();
  }
  // The carriage return goes back to the first column and the code ESC [K clears to the end of the
  // line. Without that code the tail of the longer first text would stay behind the shorter second
  // one.
  EXPECT_EQ(screen.str(),
            "\rLooking for the line settings: 19200 8N1 (1 of 20), address 1 of 2\x1b[K"
            "\r19200 8N1 (1 of 20), address 2 of 2\x1b[K"
            "\r\x1b[K");
  EXPECT_EQ(on_screen, (std::vector<bool>{true, true, false}));
}

TEST(ProgressLine, UnknownWidthIsTakenForEightyColumns) {
  std::ostringstream screen;
  // The width function may answer that it does not know; the text of 66 characters then appears in
  // its full form, as 80 columns allow.
  ProgressLine line(screen, ProgressStyle::rewritten, [] { return std::nullopt; });
  line.show({at(19200, Parity::none), 1, 20, 1, 1, 2});
  EXPECT_EQ(screen.str(), "\rLooking for the line settings: 19200 8N1 (1 of 20), address 1 of 2\x1b[K");
}

TEST(ProgressLine, ErasedWhenItGoesAway) {
  std::ostringstream screen;
  {
    // No call of erase here: the closing sequence expected after the text can only come from the
    // destructor, which runs at the end of this scope.
    ProgressLine line(screen, ProgressStyle::rewritten, [] { return 80; });
    line.show({at(19200, Parity::none), 1, 20, 1, 1, 2});
  }
  EXPECT_TRUE(screen.str().ends_with("address 1 of 2\x1b[K\r\x1b[K")) << screen.str();
}

// A dumb terminal: no control code, no carriage return, one line per setting.
TEST(ProgressLine, PlainIsOneLinePerSettingWithoutControlCodes) {
  std::ostringstream screen;
  {
    // The plain style is given no width function, so its lines come out in the long form, without
    // the address that would change from report to report.
    ProgressLine line(screen, ProgressStyle::plain, nullptr);
    search(line);
  }
  EXPECT_EQ(screen.str(),
            "Looking for the line settings: 19200 8N1 (1 of 20)\n"
            "Looking for the line settings: 9600 8N1 (2 of 20)\n");
}

// A scan whose document comes at its end: shortened as the search's line.
TEST(ProgressLine, ScanTextsFitTheTerminal) {
  const ScanProgress progress{200, 247, 12};
  // After the first, each width here equals the length of the form before it (55, 39, 16), which
  // is just too narrow because the last column stays free.
  EXPECT_EQ(progress_text(progress, 80), "Scanning: 200 of 247 addresses asked, 12 nodes answered");
  EXPECT_EQ(progress_text(progress, 55), "200 of 247 addresses asked, 12 answered");
  EXPECT_EQ(progress_text(progress, 39), "200 of 247 asked");
  EXPECT_EQ(progress_text(progress, 16), "200 of 247");
  // A single node takes the singular, in a case of its own.
  EXPECT_EQ(progress_text(ScanProgress{1, 16, 1}, 80), "Scanning: 1 of 16 addresses asked, 1 node answered");
}

// A dumb terminal gets a line at the start and at every tenth of the scan.
TEST(ProgressLine, PlainScanIsALineAtEveryTenth) {
  std::ostringstream screen;
  {
    ProgressLine line(screen, ProgressStyle::plain, nullptr);
    // With 20 addresses a tenth is two, so the 21 reports from 0 to 20 give lines at 0, 2, 4 and
    // so on up to 20: the 11 newlines counted below. The erase must not add another.
    for (int asked = 0; asked <= 20; ++asked) line.show(ScanProgress{asked, 20, 0});
    line.erase();
  }
  const std::string shown = screen.str();
  EXPECT_EQ(shown.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 11);
}

}  // namespace
}  // namespace boardscan::testing
