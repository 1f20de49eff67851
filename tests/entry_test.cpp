/*
 * Runs boardscan without options against a simulated serial installation and checks the lines the
 * user would see. The fixture lists two ports, with a simulated node at address 1 behind the
 * first. A test sets the typed input or changes the port list before it calls run(), which goes
 * through greeting, choice and scan in one call, and then reads the result from screen(). A
 * finished scan and a reported failure both return 0, so it is the printed lines that tell them
 * apart.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

class Entry : public ::testing::Test {
 protected:
  TestPlatform test;
  sim::SimulatedBus bus{{{1, sim::Node{{1, 0, 3, 8, 8}, {}}}}};

  std::ostringstream out;
  std::ostringstream errors;

  void SetUp() override {
    // Two entries make the valid choices 1 and 2, the range the failure messages quote. The first
    // must be the bus's own device, since plain ENTER picks it.
    test.ports.ports = {{bus.device(), "Simulated installation"}, {"/dev/boardscan-no-such-port", "Other port"}};
  }

  // As boardscan runs without options: greeting, port list, prompt, scan.
  int run() { return run_boardscan(Options{}, test.platform, out, errors); }
};

TEST_F(Entry, EnterScansTheFirstPortAndExitsZero) {
  test.input.lines = {""};
  EXPECT_EQ(run(), 0);
  const Screen screen = test.screen();
  const auto found = screen.starting_with("Boards found at MODBUS address:");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "Boards found at MODBUS address: 1");
  // Sixteen addresses are polled: one answers, which leaves 15 silent lines, the last of them for
  // address 16.
  EXPECT_EQ(screen.starting_with("No boards at MODBUS address:").size(), 15u);
  EXPECT_EQ(screen.lines.back().text, silent_line(16));
}

struct Report {
  const char* name;
  std::vector<std::string> typed;
  std::string line;  // the red line as the user sees it
};

void PrintTo(const Report& r, std::ostream* os) { *os << r.name; }

class FailureReport : public Entry, public ::testing::WithParamInterface<Report> {};

TEST_P(FailureReport, IsOneRedLineThenExitZeroWithNothingPolled) {
  // An empty list means that input ends at the prompt, unlike a list with one empty line, which is
  // ENTER.
  test.input.lines = {GetParam().typed.begin(), GetParam().typed.end()};
  EXPECT_EQ(run(), 0);
  const Screen screen = test.screen();
  EXPECT_EQ(screen.lines.back().markup(), GetParam().line);
  // The bus received nothing, so the choice was turned down before any request went out.
  EXPECT_TRUE(bus.received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReport,
    ::testing::Values(
        Report{"letters", {"abc"},
               "[red]Register operation error! []'abc' is not a port number: start boardscan again and type 1 to 2 or press ENTER"},
        Report{"number_then_text", {"2x"},
               "[red]Register operation error! []'2x' is not a port number: start boardscan again and type 1 to 2 or press ENTER"},
        Report{"zero", {"0"},
               "[red]Register operation error! []there is no port 0 in the list: start boardscan again and type 1 to 2 or press ENTER"},
        Report{"beyond_the_list", {"3"},
               "[red]Register operation error! []there is no port 3 in the list: start boardscan again and type 1 to 2 or press ENTER"},
        Report{"end_of_input", {}, "[red]Timeout error! []input ended before a port was chosen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Entry, NoSerialPortIsReportedInRed) {
  test.ports.ports.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(test.screen().lines.back().markup(),
            "[red]Timeout error! []no serial port found: check that the RS485 adapter is plugged in");
}

}  // namespace
}  // namespace boardscan::testing
