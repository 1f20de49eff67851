// Changing the line settings of an open port (for the search of --detect),
// and the search run by the program against the simulated installation.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/entry.h"
#include <boardscan/line_settings.h>
#include "serial/serial_port.h"
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/line_state.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

LineSettings line(int baud, Parity parity = Parity::none, int stop_bits = 1) {
  LineSettings settings = bus_test_settings();
  settings.baud = baud;
  settings.parity = parity;
  settings.stop_bits = stop_bits;
  return settings;
}

// Speed and framing as the port's other users see them.
struct Framing {
  speed_t speed;
  tcflag_t flags;  // CSIZE, PARENB, PARODD, CSTOPB
  bool operator==(const Framing&) const = default;
};

void PrintTo(const Framing& f, std::ostream* os) { *os << "speed " << f.speed << " flags " << std::oct << f.flags; }

Framing framing_of(int fd) {
  const LineState state = state_of(fd);
  return {cfgetospeed(&state.settings), state.settings.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)};
}

// Whether this system's pseudo-terminals keep parity (Linux's drop it).
bool pseudo_terminal_keeps_parity() {
  sim::PseudoTerminal terminal;
  const int fd = open(terminal.device_name().c_str(), O_RDWR | O_NOCTTY);
  termios settings{};
  tcgetattr(fd, &settings);
  settings.c_cflag |= PARENB;
  tcsetattr(fd, TCSANOW, &settings);
  tcgetattr(fd, &settings);
  close(fd);
  return (settings.c_cflag & PARENB) != 0;
}

class OpenPort : public ::testing::Test {
 protected:
  sim::PseudoTerminal terminal;
  // Another program's view of the line, with its own settings from before.
  int holder = open(terminal.device_name().c_str(), O_RDWR | O_NOCTTY);
  LineState before = set_other_programs_line(holder);

  ~OpenPort() override { close(holder); }
};

TEST_F(OpenPort, TakesNewSettingsAndPutsBackWhatItFoundOnClose) {
  {
    auto port = open_serial_port(terminal.device_name(), line(19200));
    EXPECT_EQ(framing_of(holder), (Framing{B19200, CS8}));
    port->apply(line(9600, Parity::none, 2));
    EXPECT_EQ(framing_of(holder), (Framing{B9600, CS8 | CSTOPB}));
    port->apply(line(1200));
    EXPECT_EQ(framing_of(holder), (Framing{B1200, CS8}));
  }
  EXPECT_EQ(state_of(holder), before);
}

// While the master listens, a character with a parity or framing error
// must reach it as a zero byte (breaking its frame), not as it came nor
// dropped; a scan keeps the check as the port had it.
TEST_F(OpenPort, ListeningChecksEveryCharacterForParityAndFramingErrors) {
  const tcflag_t checks = INPCK | IGNPAR | PARMRK;
  termios found_settings = before.settings;
  found_settings.c_iflag = (found_settings.c_iflag & ~checks) | IGNPAR;
  ASSERT_EQ(tcsetattr(holder, TCSANOW, &found_settings), 0);
  const LineState found = state_of(holder);
  const auto checks_now = [&] { return state_of(holder).settings.c_iflag & checks; };
  {
    RtuMaster master(line(19200));
    ASSERT_TRUE(master.use_line_settings(terminal.device_name(), line(9600)));
    EXPECT_EQ(checks_now(), static_cast<tcflag_t>(IGNPAR));
    std::vector<tcflag_t> while_listening;
    (void)master.listen(terminal.device_name(), std::chrono::seconds(10),
                        [&](std::chrono::milliseconds, std::span<const HeardFrame>) {
                          while_listening.push_back(checks_now());
                          return false;
                        });
    EXPECT_EQ(while_listening, std::vector<tcflag_t>{INPCK});
    EXPECT_EQ(checks_now(), static_cast<tcflag_t>(IGNPAR));
    // A setting changed after the listening keeps the port's own check.
    ASSERT_TRUE(master.use_line_settings(terminal.device_name(), line(4800)));
    EXPECT_EQ(checks_now(), static_cast<tcflag_t>(IGNPAR));
    master.close();
  }
  EXPECT_EQ(state_of(holder), found);
}

TEST_F(OpenPort, SettingsItCannotTakeAreRefusedAndThePreviousOnesKept) {
  if (pseudo_terminal_keeps_parity()) GTEST_SKIP() << "this system's pseudo-terminals keep parity";
  {
    auto port = open_serial_port(terminal.device_name(), line(9600, Parity::none, 2));
    try {
      port->apply(line(19200, Parity::even));
      ADD_FAILURE() << "even parity taken";
    } catch (const PortError& error) {
      EXPECT_EQ(error.error_number(), EINVAL);
    }
    EXPECT_EQ(framing_of(holder), (Framing{B9600, CS8 | CSTOPB}));
  }
  EXPECT_EQ(state_of(holder), before);
}

TEST_F(OpenPort, MasterSaysWhetherThePortTookTheSettings) {
  const bool keeps_parity = pseudo_terminal_keeps_parity();
  RtuMaster master(line(19200));
  // A closed port is opened at the settings.
  EXPECT_TRUE(master.use_line_settings(terminal.device_name(), line(4800)));
  EXPECT_EQ(framing_of(holder), (Framing{B4800, CS8}));
  EXPECT_EQ(master.use_line_settings(terminal.device_name(), line(9600, Parity::odd)), keeps_parity);
  if (!keeps_parity) {
    EXPECT_EQ(framing_of(holder), (Framing{B4800, CS8}));
    EXPECT_EQ(master.settings(), line(4800));
  }
  EXPECT_TRUE(master.use_line_settings(terminal.device_name(), line(57600)));
  EXPECT_EQ(master.settings(), line(57600));
  master.close();
  EXPECT_EQ(state_of(holder), before);
  // Refused on a closed port: it stays closed, the settings as they were.
  if (!keeps_parity) {
    EXPECT_FALSE(master.use_line_settings(terminal.device_name(), line(9600, Parity::even)));
    EXPECT_EQ(master.settings(), line(57600));
    EXPECT_EQ(state_of(holder), before);
  }
  EXPECT_THROW(master.use_line_settings("/dev/boardscan-no-such-port", line(9600)), PortFailure);
  EXPECT_EQ(master.settings(), line(57600));
}

// The program's search against the simulated installation at 9600 baud,
// whose nodes stay silent, or answer garbage, at other settings.
class DetectingRun : public ::testing::Test {
 protected:
  TestPlatform test;
  sim::SimulatedBus bus{{{2, sim::Node{{1, 0, 3, 8, 8}, {}}}}, {.baud = 9600}};
  std::ostringstream json;
  std::ostringstream errors;

  Options detecting() {
    Options options;
    options.ports = {bus.device()};
    options.line = bus_test_settings();
    options.mode = ModeKind::detect;
    options.scan.addresses = {1, 2, 3};
    return options;
  }

  int run(const Options& options, bool progress = false) {
    // An 80-column terminal.
    ProgressLine line(errors, ProgressStyle::rewritten, [] { return 80; });
    RunSteps steps;
    if (progress) steps.progress = &line;
    return run_boardscan(options, test.platform, json, errors, steps);
  }
};

TEST_F(DetectingRun, NamesTheSettingsFoundThenScansAtThem) {
  EXPECT_EQ(run(detecting()), 0);
  const Screen screen = test.screen();
  ASSERT_FALSE(screen.lines.empty());
  EXPECT_EQ(screen.lines[0].markup(), "[green]Nodes answer at [yellow]9600 baud, 8 data bits, no parity, 1 stop bit");
  std::vector<std::string> scan = {silent_line(1)};
  scan = scan + found_block(2, {1, 0, 3, 8, 8}, {"Analog input board at address: 00", "Analog output board at address: 01"});
  scan.push_back(silent_line(3));
  const std::vector<std::string> texts = screen.texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), scan);
  EXPECT_EQ(errors.str(), "");
  // The scan asked every address at the settings found.
  const auto received = bus.received();
  ASSERT_GE(received.size(), 3u);
  for (std::size_t i = received.size() - 3; i < received.size(); ++i) {
    EXPECT_EQ(received[i].answered.find("garbage"), std::string::npos) << received[i].answered;
  }
}

TEST_F(DetectingRun, JsonHoldsTheSettingsFoundAndSaysTheyWereDetected) {
  Options options = detecting();
  options.format = OutputFormat::json;
  EXPECT_EQ(run(options), 0);
  const auto document = nlohmann::json::parse(json.str());
  EXPECT_EQ(document["settings"],
            nlohmann::json::parse(R"({"baud": 9600, "data_bits": 8, "parity": "none", "stop_bits": 1,
                                      "timeout_ms": 60, "detected": true})"));
  EXPECT_EQ(document["nodes"].size(), 3u);
  EXPECT_EQ(document["nodes"][1]["registers"], nlohmann::json::parse("[1, 0, 3, 8, 8]"));
  // The line naming them is a message, on the console beside the document.
  EXPECT_EQ(test.screen().texts(),
            std::vector<std::string>{"Nodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit"});
}

TEST_F(DetectingRun, ProgressIsOneLineKeptUpToDateAndErasedWhenDone) {
  EXPECT_EQ(run(detecting(), true), 0);
  const std::string shown = errors.str();
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  // The search listens first, then asks.
  EXPECT_EQ(shown.rfind("\rListening for the line settings: 19200 8N1 (1 of 20)\x1b[K"
                        "\rLooking for the line settings: 19200 8N1 (1 of 20), address 1 of 3\x1b[K",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("\rLooking for the line settings: 9600 8N1 (2 of 20), address 1 of 3\x1b[K"),
            std::string::npos);
  EXPECT_TRUE(shown.ends_with("address 2 of 3\x1b[K\r\x1b[K")) << shown;
  // A line wider than the terminal wraps, and the carriage return then goes
  // back only to its last row: every update would leave a row behind.
  std::size_t start = 0;
  while ((start = shown.find('\r', start)) != std::string::npos) {
    const std::size_t end = shown.find('\x1b', start);
    EXPECT_LT(end - start - 1, 80u) << shown.substr(start + 1, end - start - 1);
    start = end;
  }
}

TEST_F(DetectingRun, TheGivenSettingsAreTriedFirst) {
  Options options = detecting();
  options.line.baud = 9600;
  EXPECT_EQ(run(options), 0);
  // Found at once: only addresses 1 and 2 asked before the scan.
  EXPECT_EQ(bus.received().size(), 2u + 3u);
}

struct EmptyBusCase {
  const char* name;
  bool json;
  bool named;  // --port; otherwise the prompt
};

void PrintTo(const EmptyBusCase& c, std::ostream* os) { *os << c.name; }

class EmptyBus : public ::testing::TestWithParam<EmptyBusCase> {
 protected:
  TestPlatform test;
  sim::SimulatedBus bus{{}};
  std::ostringstream json;
  std::ostringstream errors;
};

TEST_P(EmptyBus, IsOneLineNamingTheSettingsTriedAndExitOne) {
  Options options;
  options.line = bus_test_settings();
  options.mode = ModeKind::detect;
  options.scan.addresses = {1};
  options.format = GetParam().json ? OutputFormat::json : OutputFormat::text;
  if (GetParam().named) {
    options.ports = {bus.device()};
  } else {
    test.ports.ports = {{bus.device(), "Simulated installation"}};
    test.input.lines = {""};
  }
  const std::string before_scan = [&] {
    if (GetParam().named) return std::string();
    // The greeting, the list and the prompt, as a run without --detect shows them.
    TestPlatform other;
    other.ports.ports = test.ports.ports;
    other.input.lines = {""};
    Options plain;
    plain.line = bus_test_settings();
    plain.scan.addresses = {};
    std::ostringstream none;
    run_boardscan(plain, other.platform, none, none);
    return other.output.str();
  }();
  EXPECT_EQ(run_boardscan(options, test.platform, json, errors), 1);
  const bool parity_taken = pseudo_terminal_keeps_parity();
  // The settings the port took are those tried; those it could not be set
  // to are counted apart.
  const std::string tried = parity_taken ? "20 line settings tried (19200 8N1, 9600 8N1, 19200 8E1, 9600 8E1, "
                                           "38400 8N1, 57600 8N1, 115200 8N1, 4800 8N1, 2400 8N1, 1200 8N1, "
                                           "38400 8E1, 57600 8E1, 115200 8E1, 4800 8E1, 2400 8E1, 1200 8E1, "
                                           "19200 8O1, 9600 8O1, 19200 8N2, 9600 8N2)"
                                         : "10 line settings tried (19200 8N1, 9600 8N1, 38400 8N1, 57600 8N1, "
                                           "115200 8N1, 4800 8N1, 2400 8N1, 1200 8N1, 19200 8N2, 9600 8N2)";
  const std::string refused =
      parity_taken ? "" : "; the port could not be set to the other 10 (19200 8E1, 9600 8E1, 38400 8E1, 57600 8E1, "
                          "115200 8E1, 4800 8E1, 2400 8E1, 1200 8E1, 19200 8O1, 9600 8O1)";
  EXPECT_EQ(errors.str(), "boardscan: no node answered at any of the " + tried + refused + "\n");
  EXPECT_EQ(json.str(), "");
  EXPECT_EQ(test.output.str(), before_scan);
  EXPECT_EQ(bus.received().size(), parity_taken ? 20u : 10u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyBus,
                         ::testing::Values(EmptyBusCase{"port_text", false, true},
                                           EmptyBusCase{"port_json", true, true},
                                           EmptyBusCase{"prompt_text", false, false},
                                           EmptyBusCase{"prompt_json", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::testing
