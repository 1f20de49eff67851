// The program as a script runs it: the port named on the command line, the
// results as JSON, the prompt fed from a pipe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "app/entry.h"
#include <boardscan/failures.h>
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/scan_lines.h"
#include "support/unplug_at_pause.h"

namespace boardscan::testing {
namespace {

// Fixture for whole runs: each test fills in Options, calls run_boardscan over a simulated bus,
// and then checks four things: the exit status, the console text in test.output, the JSON stream
// and the error stream. The streams are separate, so a line that goes to the wrong one makes a
// test fail.
class ScriptedRun : public ::testing::Test {
 protected:
  TestPlatform test;
  // One node, at address 1. A scan of the 16 default addresses therefore gets one answer and 15
  // silences, which is where the counts in the tests below come from.
  sim::SimulatedBus bus{{{1, sim::Node{{1, 0, 3, 8, 8}, {}}}}};
  std::ostringstream json;
  std::ostringstream errors;

  void SetUp() override {
    // The list is filled here because the bus has to exist before its device name is known. The
    // second entry has no device behind it, so a run that picked it could not open it.
    test.ports.ports = {{bus.device(), "Simulated installation"}, {"/dev/boardscan-no-such-port", "Other port"}};
  }

  // Returns the exit status. The streams are not emptied here, so a test that runs twice has to
  // clear them between the runs.
  int run(Options options) { return run_boardscan(options, test.platform, json, errors); }
};

TEST_F(ScriptedRun, PortOnTheCommandLineIsScannedWithoutListingOrPrompt) {
  Options options;
  options.ports = {bus.device()};
  EXPECT_EQ(run(options), 0);
  const Screen screen = test.screen();
  // Compared as markup, so the colours are checked along with the words; most other tests look
  // only at the text.
  EXPECT_EQ(screen.lines.at(1).markup(), "[green]Boards found at MODBUS address: [yellow]1");
  // The last line belongs to address 16, so the scan went through to the end and printed nothing
  // after it.
  EXPECT_EQ(screen.lines.back().text, silent_line(16));
  EXPECT_TRUE(screen.starting_with("Welcome!").empty());
  // A port given by name is used without asking for the list of ports at all.
  EXPECT_EQ(test.ports.calls, 0);
  EXPECT_EQ(errors.str() + json.str(), "");
}

TEST_F(ScriptedRun, FindScansTheOnePortWithThatDescription) {
  Options options;
  options.find = "Simulated installation";
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(test.screen().starting_with("Boards found at MODBUS address: 1").size(), 1u);
  // One request for each of the 16 addresses, none repeated for the silent ones.
  EXPECT_EQ(bus.received().size(), 16u);
  EXPECT_EQ(errors.str(), "");
}

// A list of ports and a description that does not pick out exactly one of them. The expected line
// is stored without its line break, which the test adds.
struct Unfound {
  const char* name;
  std::vector<SerialPortInfo> ports;
  const char* find;
  const char* line;  // on standard error
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the type.
void PrintTo(const Unfound& u, std::ostream* os) { *os << u.name; }

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ScriptedRun.
class FindWithoutOneMatch : public ScriptedRun, public ::testing::WithParamInterface<Unfound> {};

TEST_P(FindWithoutOneMatch, IsOneLineOnStandardErrorNothingScannedExitOne) {
  // Replaces the list from SetUp, so the simulated bus is not among the ports here, and its empty
  // log shows that no other port was tried in its place.
  test.ports.ports = GetParam().ports;
  Options options;
  options.find = GetParam().find;
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), std::string(GetParam().line) + "\n");
  EXPECT_EQ(test.output.str() + json.str(), "");
  EXPECT_TRUE(bus.received().empty());
}

// A description has to match whole and in the same case: "USB Serial" does not find "USB Serial
// Port". When two ports match, neither is chosen and both are named. The escape byte in the last
// device name has to come out as the four characters \x1B, so that it cannot act on the terminal.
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

// A named port that cannot be used is found out before anything is sent.
struct Unusable {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::string device;
  std::string line;  // on standard error
};

void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

// The parameter pairs a port with a flag for JSON, so the four ports below make eight tests. The
// expected error line is the same in both formats.
class UnusablePort : public ScriptedRun, public ::testing::WithParamInterface<std::tuple<Unusable, bool>> {};

TEST_P(UnusablePort, IsOneLineOnStandardErrorNothingElseExitOne) {
  const auto& [port, json_wanted] = GetParam();
  Options options;
  options.ports = {port.device};
  options.format = json_wanted ? OutputFormat::json : OutputFormat::text;
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), port.line + "\n");
  EXPECT_EQ(test.output.str(), "");
  // Holds for the JSON half too: a port that cannot be opened leaves no document, not even an
  // empty one.
  EXPECT_EQ(json.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusablePort,
    ::testing::Combine(
        ::testing::Values(
            Unusable{"missing", "/dev/boardscan-no-such-port",
                     "boardscan: cannot open /dev/boardscan-no-such-port: no such device"},
            Unusable{"directory", "/", "boardscan: cannot open /: a directory, not a serial port"},
            Unusable{"not_a_serial_port", "/dev/null", "boardscan: cannot open /dev/null: not a serial port"},
            Unusable{"name_with_control_bytes", "/dev/tty\x1b]0;owned\x07",
                     "boardscan: cannot open /dev/tty\\x1B]0;owned\\x07: no such device"}),
        ::testing::Bool()),
    [](const auto& info) {
      // Each port occurs twice, so the format is added to keep the names unique, as in
      // "missing_json" and "missing_text".
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_json" : "_text");
    });

// Another program's lock on something that is not a terminal (two scripts
// giving /dev/null at once) does not make it a busy port.
TEST_F(ScriptedRun, LockedFileThatIsNoTerminalIsNotASerialPortRatherThanBusy) {
  // An array and not a pointer to a literal, because mkstemp writes the real name over the X
  // characters.
  char path[] = "/tmp/boardscan-locked-XXXXXX";
  const int held = mkstemp(path);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so a second open of this path meets
  // the lock just as another program would. LOCK_NB makes the call fail at once instead of
  // waiting.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Options options;
  options.ports = {path};
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), "boardscan: cannot open " + std::string(path) + ": not a serial port\n");
  ::close(held);
  ::unlink(path);
}

TEST_F(ScriptedRun, FoundPortThatCannotBeOpenedIsOneLineToo) {
  // The description is found, but the device behind it does not exist, so the failure comes after
  // the lookup and reads the same as for a port named directly.
  test.ports.ports = {{"/dev/boardscan-no-such-port", "USB Serial Port"}};
  Options options;
  options.find = "USB Serial Port";
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), "boardscan: cannot open /dev/boardscan-no-such-port: no such device\n");
  EXPECT_EQ(test.output.str(), "");
}

TEST_F(ScriptedRun, PortInUseIsOneLineAndTheOtherProgramsExchangeIsLeftAlone) {
  // Has to stay in scope until the run is over, since it is what keeps the port in use.
  RtuMaster holder;
  (void)holder.open_node(bus.device(), 1);
  Options options;
  options.ports = {bus.device()};
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(errors.str(), "boardscan: cannot open " + bus.device() + ": in use by another program\n");
  // Empty means that neither opening the node nor the refused run put a request on the line.
  EXPECT_TRUE(bus.received().empty());
}

// A port lost mid-scan: every address keeps its line (or entry), and only a
// run whose port was named ends with exit status 1.
TEST_F(ScriptedRun, PortLostMidScanKeepsEveryAddressAndExitsOneWhenNamed) {
  for (const bool json_wanted : {false, true}) {
    // A new bus for each round, because the round before has unplugged its own.
    sim::SimulatedBus lost{{{1, sim::Node{{1, 0, 3, 8, 8}, {}}}}};
    UnplugAtPause unplug(lost);
    // The unplugging object takes the place of the pause, so the port goes away at a pause of the
    // scan. Address 1 has been answered by then and the 15 others fail.
    Platform platform{test.console, test.input, test.ports, test.rtu, unplug};
    // Both outputs are emptied for the round, but errors is not: the check after the loop covers
    // the two rounds together.
    test.output.str("");
    json.str("");
    Options options;
    options.ports = {lost.device()};
    options.format = json_wanted ? OutputFormat::json : OutputFormat::text;
    EXPECT_EQ(run_boardscan(options, platform, json, errors), 1) << json_wanted;
    if (json_wanted) {
      // Has to be a copy: the parsed document is a temporary, and a reference into it would dangle
      // after this line.
      const auto nodes = nlohmann::json::parse(json.str())["nodes"];
      // ASSERT and not EXPECT, since indexing past the end of a const JSON array is undefined.
      ASSERT_EQ(nodes.size(), 16u);
      EXPECT_EQ(nodes[0]["registers"], nlohmann::json::array({1, 0, 3, 8, 8}));
      EXPECT_TRUE(nodes[15].contains("failure"));
    } else {
      const Screen screen = test.screen();
      EXPECT_EQ(screen.starting_with("Boards found at MODBUS address: 1").size(), 1u);
      EXPECT_EQ(screen.starting_with("No boards at MODBUS address:").size(), 15u);
    }
  }
  // The exit status and the entries tell of the loss; standard error stays empty.
  EXPECT_EQ(errors.str(), "");
}

TEST_F(ScriptedRun, PortLostMidScanOfThePromptsRunKeepsExitStatusZero) {
  sim::SimulatedBus lost{{{1, sim::Node{{1, 0, 3, 8, 8}, {}}}}};
  test.ports.ports = {{lost.device(), "Simulated installation"}};
  UnplugAtPause unplug(lost);
  Platform platform{test.console, test.input, test.ports, test.rtu, unplug};
  // An empty line is ENTER at the prompt, which takes the offered port, here the only one in the
  // list.
  test.input.lines = {""};
  EXPECT_EQ(run_boardscan(Options{}, platform, json, errors), 0);
  EXPECT_EQ(test.screen().starting_with("No boards at MODBUS address:").size(), 15u);
}

// Standard output in a file, a person at the keyboard: the greeting, the
// list and the prompt go where the person looks; the results stay.
TEST_F(ScriptedRun, PromptGoesToItsOwnConsoleAndTheResultsStay) {
  // A second console with its own stream, so the text of the prompt and the text of the results
  // can be read apart.
  std::ostringstream prompt_screen;
  AnsiConsole prompt(prompt_screen);
  RunSteps steps;
  steps.prompt = &prompt;
  test.input.lines = {""};
  EXPECT_EQ(run_boardscan(Options{}, test.platform, json, errors, steps), 0);
  const Screen asked = read_screen(prompt_screen.str());
  EXPECT_EQ(asked.starting_with("Welcome!").size(), 1u);
  EXPECT_EQ(asked.starting_with("Enter detected device index,").size(), 1u);
  const Screen results = test.screen();
  EXPECT_TRUE(results.starting_with("Welcome!").empty());
  EXPECT_TRUE(results.starting_with("Enter detected device index,").empty());
  EXPECT_EQ(results.starting_with("Boards found at MODBUS address: 1").size(), 1u);
}

// The step before the scan (a trace's start) comes after the port is chosen
// and before anything is sent; when it fails, nothing is.
TEST_F(ScriptedRun, StepBeforeTheScanSeesThePortAndCanStopTheRun) {
  RunSteps steps;
  std::string seen;
  // Records the device before throwing, so the test can tell that --find had already been resolved
  // to a port when the step ran.
  steps.before_scan = [&](const std::string& device) {
    seen = device;
    throw OutputFailure("cannot write the trace", false);
  };
  Options options;
  options.find = "Simulated installation";
  // The exception reaches the caller of run_boardscan, unlike a port that cannot be opened, which
  // becomes an error line and exit status 1.
  EXPECT_THROW(run_boardscan(options, test.platform, json, errors, steps), OutputFailure);
  EXPECT_EQ(seen, bus.device());
  EXPECT_TRUE(bus.received().empty());
}

TEST_F(ScriptedRun, JsonHoldsEveryAddressAndNothingGoesToTheConsole) {
  Options options;
  options.ports = {bus.device()};
  options.format = OutputFormat::json;
  options.line = bus_test_settings();
  EXPECT_EQ(run(options), 0);
  EXPECT_EQ(test.output.str(), "");
  const auto document = nlohmann::json::parse(json.str());
  EXPECT_EQ(document["port"]["device"], bus.device());
  // The port was named by its device, yet its description from the list is still in the document.
  EXPECT_EQ(document["port"]["description"], "Simulated installation");
  const auto& nodes = document["nodes"];
  ASSERT_EQ(nodes.size(), 16u);
  EXPECT_EQ(nodes[0]["registers"], nlohmann::json::array({1, 0, 3, 8, 8}));
  EXPECT_EQ(nodes[0]["boards"], nlohmann::json::parse(R"([{"kind": "input", "address": "00"},
                                                          {"kind": "output", "address": "01"}])"));
  EXPECT_FALSE(nodes[0].contains("failure"));
  // Entries are in address order from 1, so address 2 is at index 1 and address 16 at index 15.
  for (int address = 2; address <= 16; ++address) {
    EXPECT_EQ(nodes[address - 1]["address"], address);
    EXPECT_EQ(nodes[address - 1]["failure"], no_answer);
    EXPECT_EQ(nodes[address - 1]["reason"], "no_answer");
    // An entry holds either registers or a failure, not both; address 1 above is the opposite
    // case.
    EXPECT_FALSE(nodes[address - 1].contains("registers"));
  }
}

TEST_F(ScriptedRun, JsonDescriptionIsNullForAPortNotListed) {
  // The port itself still opens and is scanned; only the list that would describe it is empty.
  test.ports.ports.clear();
  Options options;
  options.ports = {bus.device()};
  options.format = OutputFormat::json;
  EXPECT_EQ(run(options), 0);
  EXPECT_TRUE(nlohmann::json::parse(json.str())["port"]["description"].is_null());
}

TEST_F(ScriptedRun, JsonRunEndedByAFailureWritesNoDocumentAndExitsOne) {
  Options options;
  options.format = OutputFormat::json;
  // Answers the prompt with an index that the list of two ports does not have.
  test.input.lines = {"7"};
  EXPECT_EQ(run(options), 1);
  EXPECT_EQ(json.str(), "");
  // rfind with position 0 tests for a prefix. In a JSON run, too, this failure is told on the
  // console, after the prompt.
  EXPECT_EQ(test.screen().lines.back().text.rfind("Register operation error! there is no port 7", 0), 0u);
}

TEST_F(ScriptedRun, TextRunEndedByAFailureKeepsExitStatusZero) {
  // Not an index, so the run fails at the prompt as in the test above. The format makes the
  // difference: text ends with 0, JSON with 1.
  test.input.lines = {"x"};
  EXPECT_EQ(run({}), 0);
}

// A line read from a pipe: nobody sees it typed, so its line break does not
// appear after the prompt either.
class PipedLines final : public LineInput {
 public:
  // An empty string and not nullopt: a line was read and it was empty, which takes the offered
  // port.
  std::optional<std::string> read_line() override { return std::string(); }
  bool shows_typing() const override { return false; }
};

TEST_F(ScriptedRun, LineFromAPipeDoesNotLeaveTheScanOnThePromptLine) {
  PipedLines piped;
  Platform platform{test.console, piped, test.ports, test.rtu, test.pause};
  EXPECT_EQ(run_boardscan(Options{}, platform, json, errors), 0);
  // Kept in one variable so that the iterators below belong to the same container.
  const auto lines = test.screen().texts();
  const auto prompt = std::find(lines.begin(), lines.end(),
                                "Enter detected device index, or press ENTER to use " + bus.device() + ": ");
  ASSERT_NE(prompt, lines.end());
  // Guards the two reads that follow: the prompt, the blank line and the first result make three
  // lines.
  ASSERT_GE(lines.end() - prompt, 3);
  EXPECT_EQ(*(prompt + 1), "");
  EXPECT_EQ(*(prompt + 2), "Boards found at MODBUS address: 1");
}

// A bus where nothing at all is heard most often runs at other line
// settings: one line on standard error says so and names --detect. Anything
// heard, an answer or garbage, says the line is alive.
struct SilenceCase {
  // One bus and what is expected of it. A default line leaves the nodes at the settings the test
  // scans with, and hint tells whether the line about silence has to appear.
  const char* name;
  std::map<int, sim::Node> nodes;
  sim::LineOptions line;
  bool json;
  bool hint;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SilentBus : public ::testing::TestWithParam<SilenceCase> {};

// Copied into the map of each case that uses it, always at address 2, the middle one of the three
// scanned.
const sim::Node answering_node{{1, 0, 3, 8, 8}, {}};

TEST_P(SilentBus, NothingHeardAnywhereHintsAtTheLineSettings) {
  const SilenceCase& c = GetParam();
  sim::SimulatedBus silent(c.nodes, c.line);
  TestPlatform test;
  std::ostringstream out;
  std::ostringstream errors;
  Options options;
  options.ports = {silent.device()};
  options.line = bus_test_settings();
  // Three addresses are enough: where node 2 is heard, the silence of 1 and 3 must not bring the
  // hint.
  options.scan.addresses = {1, 2, 3};
  options.format = c.json ? OutputFormat::json : OutputFormat::text;
  // Silence is a result and not a failure, so the status is 0 even with the hint.
  EXPECT_EQ(run_boardscan(options, test.platform, out, errors), 0);
  EXPECT_EQ(errors.str(), c.hint ? "boardscan: nothing was heard from any address; wrong line settings are the "
                                   "commonest cause: --detect finds the settings at which the nodes answer\n"
                                 : "");
  // One request for each address in every case: neither the hint nor a late answer costs another
  // one.
  EXPECT_EQ(silent.received().size(), 3u);
}

// The same node at 9600 baud gives the hint when the bus stays silent and none when it is heard as
// garbage. An answer 90 ms late also counts as heard. The JSON case shows that the hint does not
// depend on the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentBus,
    ::testing::Values(
        SilenceCase{"no_node", {}, {}, false, true},
        SilenceCase{"no_node_json", {}, {}, true, true},
        SilenceCase{"nodes_at_another_speed", {{2, answering_node}}, {.baud = 9600}, false, true},
        SilenceCase{"nodes_at_another_speed_heard_as_garbage", {{2, answering_node}},
                    {.baud = 9600, .wrong_settings = sim::WrongSettings::garbage}, false, false},
        SilenceCase{"a_node_answers", {{2, answering_node}}, {}, false, false},
        SilenceCase{"a_node_answers_late", {{2, sim::Node{{1, 0, 3, 8, 8}, {sim::FaultKind::late, 4, std::chrono::milliseconds(90)}}}},
                    {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::testing
