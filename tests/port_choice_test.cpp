/*
 * Checks how a user picks a serial port, from the typed line to the device name that comes back.
 * The parser tests hand parse_port_choice a line and a port count. The prompt tests fill the fake
 * port list and input lines of a TestPlatform, run request_info, and read the output back as a
 * Screen. The list tests look at the numbered lines without any prompt. Names and typed text are
 * shown escaped, while the returned device name keeps its raw bytes.
 */
#include <boardscan/console_operations.h>
#include <boardscan/port_list.h>

#include <gtest/gtest.h>

#include "port_choice/typed_choice.h"
#include <boardscan/failures.h>
#include "support/fakes.h"

namespace boardscan::testing {
namespace {

// The line carries the number as shown, counted from one, while position counts from zero: "2"
// gives 1.
struct Choice {
  const char* line;
  std::size_t position;
};

void PrintTo(const Choice& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ValidChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(ValidChoice, ChoosesTheNumberShown) {
  EXPECT_EQ(parse_port_choice(GetParam().line, 3), GetParam().position);
}

// An empty line, or one holding just "\r", takes the first port. Blanks and tabs around the
// number, a final "\r" and leading zeros change nothing, so "002" still gives position 1.
INSTANTIATE_TEST_SUITE_P(Lines, ValidChoice,
                         ::testing::Values(Choice{"", 0}, Choice{"\r", 0}, Choice{"1", 0}, Choice{"2", 1},
                                           Choice{" 2 ", 1}, Choice{"\t3\t", 2}, Choice{"2\r", 1},
                                           Choice{"  2 \r", 1}, Choice{"002", 1}));

class InvalidChoice : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidChoice, IsAnInvalidValueThatNamesTheRange) {
  // Caught by hand rather than with EXPECT_THROW, because the message must be examined too. An
  // exception of another type escapes the handler and fails the test.
  try {
    parse_port_choice(GetParam(), 3);
    FAIL() << "accepted '" << GetParam() << "'";
  } catch (const InvalidValueFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("1 to 3"), std::string::npos) << failure.what();
  }
}

// Blanks alone are refused although an empty line is accepted, and "\r" is tolerated at the end
// but not in front. The long run of nines must not wrap round into the range, and the last entry
// is a full-width digit, not an ASCII one.
INSTANTIATE_TEST_SUITE_P(Lines, InvalidChoice,
                         ::testing::Values("abc", "2x", "x2", "2 2", "-1", "+1", "0", "000", "4", " ", "\t",
                                           "1.0", "99999999999999999999999999999", "\r2", "２"));

// The empty line stands for the first port, so with a count of zero even that has nothing to stand
// for.
TEST(InvalidChoiceText, NothingIsChosenFromAnEmptyList) {
  EXPECT_THROW(parse_port_choice("", 0), InvalidValueFailure);
}

TEST(InvalidChoiceText, ShowsWhatWasTypedWithoutControlBytes) {
  try {
    parse_port_choice("ab\x1b[31mc" + std::string(100, 'z'), 2);
    FAIL();
  } catch (const InvalidValueFailure& failure) {
    const std::string text = failure.what();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind("'ab\\x1B[31mczz", 0), 0u) << text;
    // The typed text is 108 bytes, 111 with ESC written as four characters and 113 with its
    // quotes. That would leave at most six characters for the rest, so long input has to be cut.
    EXPECT_LT(text.size(), 120u);
  }
}

class PortPrompt : public ::testing::Test {
 protected:
  TestPlatform test;
  void SetUp() override {
    // COM3 stands before COM1, so a result taken in name order would differ from one taken in list
    // order.
    test.ports.ports = {{"COM3", "USB Serial Port"}, {"COM1", "Communications Port"}};
  }
};

TEST_F(PortPrompt, GreetsListsAndOffersTheFirstPort) {
  test.input.lines = {""};
  EXPECT_EQ(request_info(test.platform), "COM3");
  const Screen screen = test.screen();
  // Each port line but the last ends in a blank.
  EXPECT_EQ(screen.texts(), (std::vector<std::string>{
                                "",
                                "Welcome! Use 'CTRL+C' to go back from current menu or exit!",
                                "",
                                "Available devices: ",
                                "1 -> USB Serial Port ",
                                "2 -> Communications Port",
                                "",
                                "Enter detected device index, or press ENTER to use COM3: ",
                            }));
  EXPECT_EQ(screen.lines[1].markup(), "[cyan]Welcome! Use 'CTRL+C' to go back from current menu or exit!");
  EXPECT_EQ(screen.lines[3].markup(), "[green]Available devices: ");
  EXPECT_EQ(screen.lines[4].markup(), "[yellow]1 -> USB Serial Port ");
  EXPECT_EQ(screen.lines[5].markup(), "[yellow]2 -> Communications Port");
  EXPECT_EQ(screen.lines[7].markup(), "[green]Enter detected device index, or press ENTER to use COM3: ");
  // What the user types next appears in the default colour.
  EXPECT_EQ(screen.colour_at_end, Colour::standard);
}

TEST_F(PortPrompt, DeviceNameOfferedIsShownEscaped) {
  test.ports.ports = {{"/dev/tty\x1b]0;owned\x07", "Evil adapter"}};
  test.input.lines = {""};
  EXPECT_EQ(request_info(test.platform), "/dev/tty\x1b]0;owned\x07");
  EXPECT_EQ(test.screen().lines.at(6).text,
            "Enter detected device index, or press ENTER to use /dev/tty\\x1B]0;owned\\x07: ");
}

// Two adapters of one make: the device names tell them apart on screen, the
// numbers still choose from the list as the enumerator gave it.
TEST_F(PortPrompt, PortsDescribedAlikeAreToldApartByTheirDeviceNames) {
  test.ports.ports = {{"/dev/ttyUSB2", "FT232R USB UART"},
                      {"/dev/ttyS0", "ttyS0"},
                      {"/dev/ttyUSB10\x1b[2J", "FT232R USB UART"}};
  test.input.lines = {"3"};
  EXPECT_EQ(request_info(test.platform), "/dev/ttyUSB10\x1b[2J");
  const Screen screen = test.screen();
  // Just the two ports sharing a description get their device name added; ttyS0 has a description
  // of its own and stays as it is.
  EXPECT_EQ(screen.lines.at(4).markup(), "[yellow]1 -> FT232R USB UART (/dev/ttyUSB2) ");
  EXPECT_EQ(screen.lines.at(5).markup(), "[yellow]2 -> ttyS0 ");
  EXPECT_EQ(screen.lines.at(6).markup(), "[yellow]3 -> FT232R USB UART (/dev/ttyUSB10\\x1B[2J)");
}

TEST_F(PortPrompt, TypedNumberChoosesThatPort) {
  for (const char* line : {"2", " 2 "}) {
    test.input.lines = {line};
    EXPECT_EQ(request_info(test.platform), "COM1") << line;
  }
}

// The heading is already printed when the failure comes, but the queued input line stays unread.
TEST_F(PortPrompt, NoPortIsACommunicationFailureBeforeAnyPrompt) {
  test.ports.ports.clear();
  test.input.lines = {""};
  EXPECT_THROW(request_info(test.platform), CommunicationFailure);
  const Screen screen = test.screen();
  EXPECT_EQ(screen.lines.back().text, "Available devices: ");
  EXPECT_EQ(test.input.lines.size(), 1u);  // nothing was read
}

TEST_F(PortPrompt, EndOfInputIsACommunicationFailure) {
  EXPECT_THROW(request_info(test.platform), CommunicationFailure);
  // The prompt's line is finished, so a report starts on a line of its own.
  EXPECT_EQ(test.output.str().back(), '\n');
}

TEST(PortList, KeepsTheEnumerationOrderAndNumbersFromOne) {
  TestPlatform test;
  test.ports.ports = {{"/dev/ttyUSB1", "FT232R USB UART"}, {"/dev/ttyUSB0", "CP2102"}};
  const PortList list = serial_devices(test.platform);
  EXPECT_EQ(devices(list), (std::vector<std::string>{"\n1 -> FT232R USB UART", "\n2 -> CP2102"}));
  EXPECT_EQ(list.ports(), (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB0"}));
  // One enumeration serves both the descriptions and the device names, so equal positions in the
  // two lists belong to the same port.
  EXPECT_EQ(test.ports.calls, 1);
  EXPECT_TRUE(test.output.str().empty());
}

// Only control bytes are rewritten here; the quote and the backslash stay as they are.
TEST(PortList, DescriptionCannotSteerTheTerminal) {
  TestPlatform test;
  test.ports.ports = {{"/dev/ttyUSB0", "Evil\x1b]0;owned\x07 adapter's \\ port"}};
  EXPECT_EQ(devices(serial_devices(test.platform)),
            std::vector<std::string>{"\n1 -> Evil\\x1B]0;owned\\x07 adapter's \\ port"});
}

}  // namespace
}  // namespace boardscan::testing
