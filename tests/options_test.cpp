// The program as a script runs it: the port named on the command line, the
// results as JSON, the prompt fed from a pipe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/entry.h"
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

class ScriptedRun : public ::testing::Test {
 protected:
  TestPlatform test;
  sim::SimulatedBus bus{{{1, sim::Node{{1, 0, 3, 8, 8}, {}}}}};
  std::ostringstream json;
  std::ostringstream errors;

  void SetUp() override {
    test.ports.ports = {{bus.device(), "Simulated installation"}, {"/dev/boardscan-no-such-port", "Other port"}};
  }

  int run(Options options) { return run_boardscan(options, test.platform, json, errors); }
};

TEST_F(ScriptedRun, PortOnTheCommandLineIsScannedWithoutListingOrPrompt) {
  Options options;
  options.port = bus.device();
  EXPECT_EQ(run(options), 0);
  const Screen screen = test.screen();
  EXPECT_EQ(screen.lines.at(1).markup(), "[green]Boards found at MODBUS address: [yellow]1");
  EXPECT_EQ(screen.lines.back().text, silent_line(16));
  EXPECT_TRUE(screen.starting_with("Welcome!").empty());
  EXPECT_EQ(test.ports.calls, 0);
  EXPECT_EQ(errors.str() + json.str(), "");
}

TEST_F(ScriptedRun, FindScansTheOnePortWithThatDescription) {
  Options options;
  options.find = "Simulated installation";
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(test.screen().starting_with("Boards found at MODBUS address: 1").size(), 1u);
  EXPECT_EQ(bus.received().size(), 16u);
  EXPECT_EQ(errors.str(), "");
}

struct Unfound {
  const char* name;
  std::vector<SerialPortInfo> ports;
  const char* find;
  const char* line;  // on standard error
};

void PrintTo(const Unfound& u, std::ostream* os) { *os << u.name; }

class FindWithoutOneMatch : public ScriptedRun, public ::testing::WithParamInterface<Unfound> {};

TEST_P(FindWithoutOneMatch, IsOneLineOnStandardErrorNothingScannedExitOne) {
  test.ports.ports = GetParam().ports;
  Options options;
  options.find = GetParam().find;
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), std::string(GetParam().line) + "\n");
  EXPECT_EQ(test.output.str() + json.str(), "");
  EXPECT_TRUE(bus.received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindWithoutOneMatch,
    ::testing::Values(
        Unfound{"part_of_a_description",
                {{"/dev/ttyUSB0", "USB Serial Port"}, {"/dev/ttyS0", "Communications Port"}},
                "USB Serial",
                "boardscan: no port is described as 'USB Serial'; the ports present are described as "
                "['USB Serial Port', 'Communications Port']"},
        Unfound{"other_case", {{"/dev/ttyUSB0", "USB Serial Port"}}, "usb serial port",
                "boardscan: no port is described as 'usb serial port'; the ports present are described as "
                "['USB Serial Port']"},
        Unfound{"no_port", {}, "USB Serial Port",
                "boardscan: no port is described as 'USB Serial Port'; no serial port is present"},
        Unfound{"two_ports",
                {{"/dev/ttyUSB0", "USB Serial Port"}, {"/dev/ttyS0", "Communications Port"},
                 {"/dev/ttyUSB1\x1b[2J", "USB Serial Port"}},
                "USB Serial Port",
                "boardscan: 2 ports are described as 'USB Serial Port' (/dev/ttyUSB0, /dev/ttyUSB1\\x1B[2J); "
                "name one with --port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRun, JsonHoldsEveryAddressAndNothingGoesToTheConsole) {
  Options options;
  options.port = bus.device();
  options.json = true;
  options.line = bus_test_settings();
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(test.output.str(), "");
  const auto document = nlohmann::json::parse(json.str());
  EXPECT_EQ(document["port"]["device"], bus.device());
  EXPECT_EQ(document["port"]["description"], "Simulated installation");
  const auto& nodes = document["nodes"];
  ASSERT_EQ(nodes.size(), 16u);
  EXPECT_EQ(nodes[0]["registers"], nlohmann::json::array({1, 0, 3, 8, 8}));
  EXPECT_EQ(nodes[0]["boards"], nlohmann::json::parse(R"([{"kind": "input", "address": "00"},
                                                          {"kind": "output", "address": "01"}])"));
  EXPECT_FALSE(nodes[0].contains("failure"));
  for (int address = 2; address <= 16; ++address) {
    EXPECT_EQ(nodes[address - 1]["address"], address);
    EXPECT_EQ(nodes[address - 1]["failure"], no_answer);
    EXPECT_FALSE(nodes[address - 1].contains("registers"));
  }
}

TEST_F(ScriptedRun, JsonDescriptionIsNullForAPortNotListed) {
  test.ports.ports.clear();
  Options options;
  options.port = bus.device();
  options.json = true;
  EXPECT_EQ(run(options), 0);
  EXPECT_TRUE(nlohmann::json::parse(json.str())["port"]["description"].is_null());
}

TEST_F(ScriptedRun, JsonRunEndedByAFailureWritesNoDocumentAndExitsOne) {
  Options options;
  options.json = true;
  test.input.lines = {"7"};
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(json.str(), "");
  EXPECT_EQ(test.screen().lines.back().text.rfind("Register operation error! there is no port 7", 0), 0u);
}

TEST_F(ScriptedRun, TextRunEndedByAFailureKeepsExitStatusZero) {
  test.input.lines = {"x"};
  EXPECT_EQ(run({}), 0);
}

// A line read from a pipe: nobody sees it typed, so its line break does not
// appear after the prompt either.
class PipedLines final : public LineInput {
 public:
  std::optional<std::string> read_line() override { return std::string(); }
  bool shows_typing() const override { return false; }
};

TEST_F(ScriptedRun, LineFromAPipeDoesNotLeaveTheScanOnThePromptLine) {
  PipedLines piped;
  Platform platform{test.console, piped, test.ports, test.rtu, test.pause};
  EXPECT_EQ(run_boardscan(platform), 0);
  const auto lines = test.screen().texts();
  const auto prompt = std::find(lines.begin(), lines.end(),
                                "Enter detected device index, or press ENTER to use " + bus.device() + ": ");
  ASSERT_NE(prompt, lines.end());
  ASSERT_GE(lines.end() - prompt, 3);
  EXPECT_EQ(*(prompt + 1), "");
  EXPECT_EQ(*(prompt + 2), "Boards found at MODBUS address: 1");
}

}  // namespace
}  // namespace boardscan::testing
