// Faults of the line and the port that a scan must survive: an adapter that
// echoes, other masters and nodes, noise, late and broken answers, ports that
// are busy, refused or vanish. A program ended mid-scan: port_restore_test.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <boardscan/failures.h>
#include <boardscan/result_text.h>
#include <boardscan/scan.h>
#include <boardscan/console_operations.h>
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/line_state.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Node;
using std::chrono::milliseconds;

const std::map<int, Node> one_node = {{1, Node{{1, 0, 8, 8, 8}, {}}}};

std::vector<std::string> scan_lines(const std::map<int, Node>& nodes, sim::LineOptions line,
                                    LineSettings settings = bus_test_settings()) {
  TestPlatform test;
  RtuMaster master(settings, open_test_port);
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  sim::SimulatedBus bus(nodes, line);
  scan_system_config(bus.device(), platform);
  return test.screen().texts();
}

// Nodes 2 and 3 answer; what disturbs the line comes with node 2's answer.
std::map<int, Node> nodes_2_and_3(Fault fault_at_2 = {}) {
  return {{2, Node{{2, 0, 3, 8, 8}, fault_at_2}}, {3, Node{{1, 1, 8, 8, 8}, {}}}};
}

const std::vector<std::string> nodes_2_and_3_found =
    silent_lines(1, 1) +
    found_block(2, {2, 0, 3, 8, 8}, {"Analog input board at address: 00", "Analog output board at address: 01"}) +
    found_block(3, {1, 1, 8, 8, 8}, {"Analog output board at address: 00"}) + silent_lines(4, 16);

struct LineCase {
  const char* name;
  Fault fault;
  bool echo;
  int baud;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class BusyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(BusyLine, NodesAreReadAsOnAQuietLine) {
  const LineCase& line = GetParam();
  EXPECT_EQ(scan_lines(nodes_2_and_3(line.fault), {line.baud, line.echo, 0}), nodes_2_and_3_found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyLine,
    ::testing::Values(LineCase{"echo", {}, true, 0}, LineCase{"echo_at_19200_baud", {}, true, 19200},
                      LineCase{"other_master_and_slave", {FaultKind::foreign}, false, 0},
                      LineCase{"other_master_and_slave_at_19200_baud", {FaultKind::foreign}, false, 19200},
                      LineCase{"other_master_and_slave_with_echo", {FaultKind::foreign}, true, 19200},
                      LineCase{"stray_byte", {FaultKind::glitch}, false, 0},
                      LineCase{"stray_byte_with_echo", {FaultKind::glitch}, true, 19200}),
    [](const auto& info) { return std::string(info.param.name); });

// What a master reads from each of `addresses` in turn, through one port:
// the registers, or the failure the scan would show.
std::vector<std::string> readings(const std::map<int, Node>& nodes, sim::LineOptions line, LineSettings settings,
                                  const std::vector<int>& addresses) {
  sim::SimulatedBus bus(nodes, line);
  RtuMaster master(settings, open_test_port);
  std::vector<std::string> read;
  for (const int address : addresses) {
    try {
      std::string values = std::to_string(address) + ": registers";
      for (const auto value : master.open_node(bus.device(), address)->read_input_registers(0, 5)) {
        values += " " + std::to_string(value);
      }
      read.push_back(values);
    } catch (const CommunicationFailure& failure) {
      read.push_back(std::to_string(address) + ": " + failure.what());
    }
  }
  return read;
}

// Every fault of a node reads the same with an echoing adapter as without.
// The faults keep far from the time-out on either side, so that a machine
// busy with other work cannot move them across it: the broken answers of
// short_late start well within it, babble's noise lasts well beyond it.
struct NodeFault {
  const char* name;
  Fault fault;
};

void PrintTo(const NodeFault& c, std::ostream* os) { *os << c.name; }

class EchoingAdapter : public ::testing::TestWithParam<NodeFault> {};

constexpr milliseconds matrix_timeout{200};

TEST_P(EchoingAdapter, ChangesNothingAFaultyNodeShows) {
  const std::map<int, Node> nodes = {{2, Node{{1, 0, 8, 8, 8}, GetParam().fault}}, {3, Node{{1, 1, 8, 8, 8}, {}}}};
  LineSettings settings = bus_test_settings();
  settings.response_timeout = matrix_timeout;
  // Node 3 is read whatever node 2 did; address 4 stays silent.
  const auto plain = readings(nodes, {0, false, 0}, settings, {2, 3, 4});
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[1], "3: registers 1 1 8 8 8");
  EXPECT_EQ(plain[2].rfind("4: no answer", 0), 0u) << plain[2];
  EXPECT_EQ(readings(nodes, {0, true, 0}, settings, {2, 3, 4}), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EchoingAdapter,
    ::testing::Values(NodeFault{"silent", {FaultKind::silent}}, NodeFault{"crc", {FaultKind::bad_crc}},
                      NodeFault{"exception", {FaultKind::exception, 2}}, NodeFault{"wrong_slave", {FaultKind::wrong_slave}},
                      NodeFault{"short", {FaultKind::short_answer}},
                      NodeFault{"count", {FaultKind::wrong_count, 4, {}, 4}},
                      NodeFault{"short_late", {FaultKind::short_late, 4, milliseconds(80)}},
                      NodeFault{"babble", {FaultKind::babble, 4, milliseconds(300)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Node 1 answers 150 ms after its request, while a later address is asked
// (which one depends on how fast the computer gets to it): the line where
// it is heard names it as address 1's, every other line is a plain silence;
// in the results it is address 1's failure, and the address where it was
// heard keeps its own.
TEST(LateAnswer, IsTheLateNodesWhereverItIsHeard) {
  TestPlatform test;
  sim::SimulatedBus bus({{1, Node{{1, 0, 8, 8, 8}, {FaultKind::late, 4, milliseconds(150)}}}}, {});
  const auto results = scan_nodes(bus.device(), test.platform, [&](const NodeResult& result) {
    print_node_result(result, test.console);
  });
  const std::string late = no_answer + "; late answer from address 1: it answers, but after the time-out";
  int named = 0;
  const auto lines = test.screen().texts();
  ASSERT_EQ(lines.size(), 16u);
  for (int address = 1; address <= 16; ++address) {
    const std::string& line = lines[static_cast<std::size_t>(address - 1)];
    if (address > 1 && line == silent_line(address, late)) {
      ++named;
    } else {
      EXPECT_EQ(line, silent_line(address)) << address;
    }
  }
  EXPECT_EQ(named, 1);
  ASSERT_EQ(results.size(), 16u);
  EXPECT_EQ(results[0].reason, FailureKind::late_answer);
  EXPECT_NE(results[0].failure->find("its answer came after the time-out, heard while address "), std::string::npos)
      << *results[0].failure;
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].reason, FailureKind::no_answer) << i + 1;
}

// The line as the nodes and the master both have it: speed and stop bits
// (a pseudo-terminal drops parity).
struct Line {
  const char* name;
  int baud;
  int stop_bits = 1;

  sim::LineOptions nodes() const { return {.baud = baud, .stop_bits = stop_bits}; }
  // boardscan's defaults, the time-out included, at this speed and framing.
  LineSettings master() const {
    LineSettings settings;
    settings.baud = baud;
    settings.stop_bits = stop_bits;
    return settings;
  }
  std::chrono::microseconds character_time() const { return master().character_time(); }
};

void PrintTo(const Line& line, std::ostream* os) { *os << line.name; }

// An installation with healthy nodes and nodes whose faults do not hang on
// time: what it shows must not depend on the line speed.
const std::map<int, Node> mixed_installation = {
    {1, Node{{2, 0, 3, 8, 8}, {}}},          {2, Node{{3, 2, 4, 1, 8}, {}}},
    {5, Node{{1, 7, 8, 8, 8}, {}}},          {7, Node{{1, 0, 8, 8, 8}, {FaultKind::bad_crc}}},
    {8, Node{{1, 0, 8, 8, 8}, {FaultKind::exception, 2}}}, {12, Node{{1, 0, 8, 8, 8}, {FaultKind::short_answer}}},
    {16, Node{{4, 6, 4, 3, 1}, {}}},
};

const std::vector<std::string>& installation_at_19200() {
  static const std::vector<std::string> lines = scan_lines(mixed_installation, {.baud = 19200}, LineSettings{});
  return lines;
}

class SlowLine : public ::testing::TestWithParam<Line> {};

// At every speed a node begins its answer 3.5 characters after the request
// left the wire; the default time-out, counted from there, leaves it time.
TEST_P(SlowLine, ScansLikeTheSameInstallationAt19200) {
  const Line& line = GetParam();
  const auto reference = installation_at_19200();
  ASSERT_EQ(std::count(reference.begin(), reference.end(), ""), 4) << "four nodes found at 19200";
  // As one text, so that a difference shows whole.
  auto text = [](const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
  };
  EXPECT_EQ(text(scan_lines(mixed_installation, line.nodes(), line.master())), text(reference));
}

INSTANTIATE_TEST_SUITE_P(Speeds, SlowLine,
                         ::testing::Values(Line{"at_1200_baud", 1200}, Line{"at_2400_baud", 2400},
                                           Line{"at_2400_baud_8N2", 2400, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

class AnswerBegunInTime : public ::testing::TestWithParam<Line> {};

// A node whose answer's first byte has landed one character time before the
// time-out is read: its answer is heard to its end. The time-out counts from
// the end of the request on the wire, characters of the framing in force.
TEST_P(AnswerBegunInTime, IsHeardToItsEnd) {
  const Line& line = GetParam();
  const LineSettings settings = line.master();
  const sim::LineOptions nodes = line.nodes();
  // The node begins `late` after its turnaround; its first byte lands one
  // character after that.
  const auto first_byte_due = settings.response_timeout - line.character_time();
  const auto late = std::chrono::duration_cast<milliseconds>(first_byte_due - sim::turnaround(nodes) -
                                                             sim::character_time(nodes));
  SCOPED_TRACE("late:" + std::to_string(late.count()));
  EXPECT_EQ(readings({{1, Node{{2, 0, 3, 8, 8}, {FaultKind::late, 4, late}}}}, nodes, settings, {1}),
            std::vector<std::string>{"1: registers 2 0 3 8 8"});
}

// Slow lines only: there a character is long enough (4 to 9 ms) that no
// scheduling delay of a busy machine moves the first byte past the time-out.
INSTANTIATE_TEST_SUITE_P(Speeds, AnswerBegunInTime,
                         ::testing::Values(Line{"at_1200_baud", 1200}, Line{"at_2400_baud", 2400},
                                           Line{"at_1200_baud_8N2", 1200, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

class BrokenLateAnswer : public ::testing::TestWithParam<Line> {};

// Node 2 begins a broken answer 150 ms late, while address 3, where no node
// is, is asked: address 3 names it as address 2's, never as its own garbled
// answer.
TEST_P(BrokenLateAnswer, IsNeverBlamedOnTheNextAddress) {
  const Line& line = GetParam();
  const std::map<int, Node> nodes = {{2, Node{{1, 0, 8, 8, 8}, {FaultKind::short_late, 4, milliseconds(150)}}},
                                     {5, Node{{1, 0, 8, 8, 8}, {}}}};
  const auto lines = scan_lines(nodes, line.nodes(), line.master());
  for (const auto& text : lines) EXPECT_EQ(text.find("garbled"), std::string::npos) << text;
  const std::string address_3 = "No boards at MODBUS address: 3 ";
  const auto at_3 = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
    return text.rfind(address_3, 0) == 0;
  });
  ASSERT_NE(at_3, lines.end());
  EXPECT_NE(at_3->find("address 2", address_3.size()), std::string::npos) << *at_3;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Boards found at MODBUS address: 5"), 1);
}

INSTANTIATE_TEST_SUITE_P(Speeds, BrokenLateAnswer,
                         ::testing::Values(Line{"at_1200_baud", 1200}, Line{"at_2400_baud", 2400},
                                           Line{"at_19200_baud", 19200}),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer holding another number of registers is heard to its end and
// named as such, also where it lasts well past the time-out.
TEST(AnotherRegisterCount, IsNamedAtEverySpeed) {
  const std::map<int, Node> nodes = {{1, Node{{1, 0, 8, 8, 8}, {FaultKind::wrong_count, 4, {}, 20}}}};
  for (const auto& [baud, timeout] : {std::pair{1200, 100}, std::pair{2400, 50}}) {
    SCOPED_TRACE(baud);
    LineSettings settings;
    settings.baud = baud;
    settings.response_timeout = milliseconds(timeout);
    EXPECT_EQ(readings(nodes, {.baud = baud}, settings, {1}),
              std::vector<std::string>{"1: answer holds 20 registers instead of 5"});
  }
}

// Nodes at 19200 baud and a master at 9600: by default the nodes cannot read
// the request and stay silent; where a bus answers garbage instead, the
// garbage is named.
TEST(LineSpeed, NodesAtAnotherSpeedStaySilentOrAreHeardAsGarbage) {
  LineSettings slower = bus_test_settings();
  slower.baud = 9600;
  EXPECT_EQ(scan_lines(nodes_2_and_3(), {19200, false, 0}, slower), silent_lines(1, 16));
  const auto lines = scan_lines(nodes_2_and_3(), {.baud = 19200, .wrong_settings = sim::WrongSettings::garbage}, slower);
  const std::string garbled = "garbled answer (CRC error): check the baud rate, wiring and termination";
  const std::vector<std::string> garbled_lines = {silent_line(2, garbled), silent_line(3, garbled)};
  EXPECT_EQ(lines, silent_lines(1, 1) + garbled_lines + silent_lines(4, 16));
}

TEST(PortSettings, ThatThePortCannotTakeAreNamed) {
  sim::SimulatedBus bus(one_node);
  LineSettings odd = bus_test_settings();
  odd.data_bits = 6;
  RtuMaster master(odd, open_test_port);
  try {
    master.open_node(bus.device(), 1);
    FAIL() << "opened";
  } catch (const CommunicationFailure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "cannot open " + bus.device() + ": the port cannot take 19200 baud, 6 data bits, no parity, 1 stop bit");
  }
  EXPECT_TRUE(bus.received().empty());
}

TEST(NoisyLine, FloodOfRandomBytesNeverHangsAndEveryAddressIsReported) {
  TestPlatform test;
  sim::SimulatedBus bus(one_node, {0, false, 1 << 20});
  scan_system_config(bus.device(), test.platform);
  const Screen screen = test.screen();
  // Node 1's answer is on the line, amid the noise: it is found.
  EXPECT_EQ(screen.starting_with("Boards found at MODBUS address:").size(), 1u);
  const auto silent = screen.starting_with("No boards at MODBUS address:");
  EXPECT_EQ(silent.size(), 15u);
  for (const auto& line : silent) {
    const bool named = line.text.find("garbled answer") != std::string::npos ||
                       line.text.find("broke off") != std::string::npos ||
                       line.text.find(no_answer) != std::string::npos;
    EXPECT_TRUE(named) << line.text;
  }
  // Our side sent nothing but the sixteen reads.
  EXPECT_EQ(bus.received().size(), 16u);
}

class PortOfAnotherProgram : public ::testing::Test {
 protected:
  sim::SimulatedBus bus{one_node};
  int holder = open(bus.device().c_str(), O_RDWR | O_NOCTTY);
  LineState before = set_other_programs_line(holder);

  ~PortOfAnotherProgram() override { close(holder); }

  std::vector<std::string> scan() {
    TestPlatform test;
    scan_system_config(bus.device(), test.platform);
    return test.screen().texts();
  }
};

TEST_F(PortOfAnotherProgram, HeldByItKeepsItsSettingsAndIsNamedBusy) {
  // Held as serial programs hold a port: an advisory lock, or the kernel's
  // exclusive mode (which root, running these tests, gets past on open).
  for (const char* hold : {"flock", "TIOCEXCL"}) {
    SCOPED_TRACE(hold);
    ASSERT_EQ(std::string(hold) == "flock" ? flock(holder, LOCK_EX | LOCK_NB) : ioctl(holder, TIOCEXCL), 0);
    const auto lines = scan();
    ASSERT_EQ(lines.size(), 16u);
    for (int address = 1; address <= 16; ++address) {
      EXPECT_EQ(lines[static_cast<std::size_t>(address - 1)],
                silent_line(address, "cannot open " + bus.device() + ": in use by another program"));
    }
    EXPECT_EQ(state_of(holder), before);
    EXPECT_TRUE(bus.received().empty());
    (void)flock(holder, LOCK_UN);
    (void)ioctl(holder, TIOCNXCL);
  }
}

TEST_F(PortOfAnotherProgram, GetsItsSettingsBackAfterAScan) {
  EXPECT_EQ(scan().front(), "");  // node 1 found: its block begins with an empty line
  EXPECT_EQ(state_of(holder), before);
}

// Runs `job` in a child process and returns what it wrote to `out`.
template <typename Job>
std::string in_child(Job job) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string said = job();
    (void)!write(pipe_fds[1], said.data(), said.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return said;
}

std::string group_of(const std::string& device) {
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) return "?";
  const group* entry = getgrgid(status.st_gid);
  return entry != nullptr ? entry->gr_name : "?";
}

TEST(RefusedPort, PermissionDeniedNamesTheGroupThatMayUseIt) {
  sim::SimulatedBus bus(one_node);
  // The group may read and write; the owner (not root) may not, and is refused.
  ASSERT_EQ(chmod(bus.device().c_str(), geteuid() == 0 ? 0660 : 0060), 0);
  // Root drops to nobody in a child process to be refused.
  const std::string said = in_child([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return std::string("could not drop root");
    }
    try {
      RtuMaster master;
      master.open_node(bus.device(), 1);
      return std::string("opened");
    } catch (const CommunicationFailure& failure) {
      return std::string(failure.what());
    }
  });
  EXPECT_EQ(said, "cannot open " + bus.device() + ": permission denied: only members of the group '" +
                      group_of(bus.device()) + "' may use it (join the group, then log in again for it to count)");
}

TEST(LibraryUse, PortNeverTakesAClosedStandardStream) {
  sim::SimulatedBus bus(one_node);
  const std::string said = in_child([&] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    RtuMaster master(bus_test_settings(), open_test_port);
    const auto values = master.open_node(bus.device(), 1)->read_input_registers(0, 5);
    const bool still_closed = fcntl(STDIN_FILENO, F_GETFD) == -1 && fcntl(STDOUT_FILENO, F_GETFD) == -1;
    return std::to_string(values.size()) + (still_closed ? " registers, streams left closed" : " registers, port on a stream");
  });
  EXPECT_EQ(said, "5 registers, streams left closed");
}

TEST(RegisterRange, OutsideWhatModbusAddressesIsRefusedBeforeAnythingIsSent) {
  sim::SimulatedBus bus(one_node);
  RtuMaster master(bus_test_settings(), open_test_port);
  auto node = master.open_node(bus.device(), 1);
  const std::pair<int, int> refused[] = {{-1, 1}, {65535, 2}, {INT_MAX, 1}, {INT_MIN, 5}, {0, 0}, {0, 126}, {0, -1}};
  for (const auto& [first, count] : refused) {
    EXPECT_THROW(node->read_input_registers(first, count), InvalidValueFailure) << first << ", " << count;
  }
  EXPECT_TRUE(bus.received().empty());
}

}  // namespace
}  // namespace boardscan::testing
