/*
 * Checks the search from a port's description to its device name, and the list of descriptions it
 * can print on the way. The fixture supplies three ports, two of them described alike, and its
 * find helper runs search_serial_port_id with printing off unless asked. The tests then compare
 * the result, the number of enumerations and the output.
 */
#include "port_choice/port_lookup.h"

#include <gtest/gtest.h>

#include <boardscan/failures.h>
#include <boardscan/console_operations.h>
#include "support/fakes.h"

namespace boardscan::testing {
namespace {

class PortLookup : public ::testing::Test {
 protected:
  TestPlatform test;
  void SetUp() override {
    test.ports.ports = {{"COM3", "USB Serial Port"}, {"COM1", "Communications Port"}, {"COM7", "USB Serial Port"}};
  }
  std::optional<std::string> find(const std::string& description, bool view = false) {
    return search_serial_port_id(description, view, test.platform);
  }
};

TEST_F(PortLookup, TwoMatchesGiveTheOneEnumeratedLater) {
  EXPECT_EQ(find("USB Serial Port"), "COM7");
  EXPECT_EQ(find("Communications Port"), "COM1");
  // Two lookups cost two enumerations: no list is kept from one call to the next.
  EXPECT_EQ(test.ports.calls, 2);
}

TEST_F(PortLookup, OnlyExactEqualityMatches) {
  for (const char* description : {"usb serial port", "USB Serial", "USB Serial Port ", ""}) {
    EXPECT_EQ(find(description), std::nullopt) << description;
  }
}

TEST_F(PortLookup, FlagUnsetPrintsNothing) {
  find("USB Serial Port");
  find("nothing like it");
  EXPECT_TRUE(test.output.str().empty());
}

TEST_F(PortLookup, FlagSetListsEveryDescriptionUncoloured) {
  EXPECT_EQ(find("nothing like it", true), std::nullopt);
  const Screen screen = test.screen();
  ASSERT_EQ(screen.lines.size(), 1u);
  // The leading "[]" is the markup of a line without colour; the list's own bracket follows it.
  // The repeated description is printed twice.
  EXPECT_EQ(screen.lines[0].markup(), "[]['USB Serial Port', 'Communications Port', 'USB Serial Port']");
}

// Unlike the prompt, a lookup with no ports is no failure.
TEST_F(PortLookup, NoPortGivesNoneAndEmptyBrackets) {
  test.ports.ports.clear();
  EXPECT_EQ(find("USB Serial Port", true), std::nullopt);
  EXPECT_EQ(test.screen().texts(), std::vector<std::string>{"[]"});
}

// The search compares raw text, while the printed copy is escaped. Quotes and backslashes are
// escaped as well here, since each description stands between quotes.
TEST_F(PortLookup, QuotesBackslashesAndControlCharactersAreEscaped) {
  test.ports.ports = {{"/dev/ttyUSB0", "Bob's \\ adapter\x1b[2J\n"}};
  EXPECT_EQ(find("Bob's \\ adapter\x1b[2J\n", true), "/dev/ttyUSB0");
  EXPECT_EQ(test.screen().texts(), std::vector<std::string>{"['Bob\\'s \\\\ adapter\\x1B[2J\\x0A']"});
}

class FailingDirectory final : public SerialPortDirectory {
 public:
  std::vector<SerialPortInfo> list_ports() override { throw CommunicationFailure("cannot list the serial ports"); }
};

TEST_F(PortLookup, EnumeratorFailurePassesToTheCaller) {
  FailingDirectory failing;
  // Built by hand to swap in the failing directory; the other parts still come from the fixture,
  // so its output can be checked.
  Platform platform{test.console, test.input, failing, test.rtu, test.pause};
  EXPECT_THROW(search_serial_port_id("USB Serial Port", true, platform), CommunicationFailure);
  // Nothing may be printed before the enumeration has succeeded.
  EXPECT_TRUE(test.output.str().empty());
}

}  // namespace
}  // namespace boardscan::testing
