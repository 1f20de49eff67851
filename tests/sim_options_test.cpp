/*
 * Checks the simulator's command line and the behaviour its options set: node answers, random
 * failures, line pacing, and whether a master's port settings match the nodes'. The parser tests
 * hand parse_sim_options a list of arguments and read the result back as plain fields, or expect
 * std::invalid_argument with a message that names the bad value. The timing and draw tests call
 * the simulator's functions directly, without a port. The PortSetTo tests set one end of a
 * pseudo-terminal and judge it from the other, through port_line and then talks_as_nodes.
 */
#include "sim_options.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "serial/line_speeds.h"
#include "pseudo_terminal.h"

namespace boardscan::sim {
namespace {

TEST(SimOptions, PresetsNodesAndFaultsCombine) {
  const SimOptions options = parse_sim_options(
      {"--preset", "plc", "--node", "9=1,2,3,4,65535", "--fault", "9=late:250", "--fault", "1=exception:11",
       "--baud", "0", "--stop-bits", "2", "--master", "250", "--master-in-silence", "20", "--log", "/tmp/x.log"});
  // Holds while plc is the first preset and has no node 9 of its own: --node adds to the preset's
  // nodes instead of replacing them.
  EXPECT_EQ(options.nodes.size(), presets()[0].nodes.size() + 1);
  // 65535 is the largest value a 16-bit register holds; the bad cases below refuse 65536.
  EXPECT_EQ(options.nodes.at(9).registers, (std::array<std::uint16_t, 5>{1, 2, 3, 4, 65535}));
  EXPECT_EQ(options.nodes.at(9).fault.kind, FaultKind::late);
  // What follows the colon depends on the kind of fault: milliseconds for late, an exception code
  // for exception.
  EXPECT_EQ(options.nodes.at(9).fault.delay, std::chrono::milliseconds(250));
  EXPECT_EQ(options.nodes.at(1).fault.kind, FaultKind::exception);
  EXPECT_EQ(options.nodes.at(1).fault.exception_code, 11);
  // 0 is a valid speed and means an unpaced line, so a range check on --baud has to let it through
  // while refusing negative numbers.
  EXPECT_EQ(options.line.baud, 0);
  EXPECT_EQ(options.line.stop_bits, 2);
  EXPECT_EQ(options.line.master_period, std::chrono::milliseconds(250));
  EXPECT_EQ(options.line.master_in_silence, std::chrono::milliseconds(20));
  EXPECT_EQ(options.log_file, "/tmp/x.log");
}

// A line whose timing leaves too little room: a master that asks too soon
// after the frame before, a node that answers too soon.
TEST(SimOptions, TooSoonMasterAndNode) {
  const SimOptions options =
      parse_sim_options({"--preset", "plc", "--master", "100", "--master-gap", "0", "--fault", "2=soon:1"});
  EXPECT_EQ(options.line.master_gap, std::chrono::milliseconds(0));
  EXPECT_EQ(options.nodes.at(2).fault.kind, FaultKind::soon);
  EXPECT_EQ(options.nodes.at(2).fault.delay, std::chrono::milliseconds(1));
  // The request is a whole frame: address 2, function 4 (read input registers), first register 0,
  // count 5, then the CRC that with_crc appends. The delay given to soon must come back as this
  // answer's own turnaround.
  const Answer answer = answer_request(2, options.nodes.at(2), with_crc({2, 4, 0, 0, 0, 5}));
  EXPECT_EQ(answer.turnaround, std::chrono::milliseconds(1));
  // A node without such a fault names no turnaround of its own. The empty optional keeps that
  // apart from a turnaround of zero.
  EXPECT_EQ(answer_request(1, options.nodes.at(1), with_crc({1, 4, 0, 0, 0, 5})).turnaround, std::nullopt);
}

// A list of arguments to refuse, with a piece of text the error must contain. Where the value is a
// single digit the text includes the message's quotes, as in '3', so that the same digit elsewhere
// in the message does not satisfy the test.
struct BadCase {
  std::vector<std::string> arguments;
  const char* named;  // the bad value the message must name
};

// GoogleTest finds this by argument-dependent lookup and prints it as the parameter of a failing
// case. It has to stay in the namespace of BadCase.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.named; }

class BadSimOptions : public ::testing::TestWithParam<BadCase> {};

// Only std::invalid_argument is caught, so an exception of another type leaves the test body and
// fails the case too.
TEST_P(BadSimOptions, AreRefusedNamingTheValue) {
  try {
    parse_sim_options(GetParam().arguments);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
  }
}

// Some rows go one step past a limit: 65536 for a 16-bit register, 101 percent, 241 bytes where
// 240 are allowed. Others leave out a value, name a node that was never configured, or combine
// options that exclude each other. No name generator is given, so GoogleTest numbers the cases by
// position: a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSimOptions,
    ::testing::Values(BadCase{{"--preset", "scada"}, "scada"}, BadCase{{"--node", "0=1,2,3,4,5"}, "'0'"},
                      BadCase{{"--node", "248=1,2,3,4,5"}, "248"}, BadCase{{"--node", "1=1,2,3,4,65536"}, "65536"},
                      BadCase{{"--node", "1=1,2,3,4"}, "1,2,3,4"}, BadCase{{"--node", "1=1,2,3,4,5,6"}, "1,2,3,4,5,6"},
                      BadCase{{"--node", "3"}, "'3'"}, BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=noisy"}, "noisy"},
                      BadCase{{"--fault", "4=silent"}, "4"}, BadCase{{"--baud", "fast"}, "fast"},
                      BadCase{{"--master", "5"}, "'5'"}, BadCase{{"--master"}, "--master"},
                      BadCase{{"--master-in-silence", "1001"}, "1001"},
                      BadCase{{"--master", "100", "--master-gap", "1001"}, "1001"},
                      BadCase{{"--master-gap", "1"}, "needs --master"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=soon"}, "soon:MS"},
                      BadCase{{"--baud"}, "--baud"}, BadCase{{"--baud", "4000001"}, "4000001"},
                      BadCase{{"--baud", "-1200"}, "-1200"}, BadCase{{"--parity", "mark"}, "mark"},
                      BadCase{{"--wrong-settings", "loud"}, "loud"}, BadCase{{"--line-from-trace"}, "--line-from-trace"},
                      BadCase{{"--line-from-trace", "trace.log", "--baud", "0"}, "--baud 0"},
                      BadCase{{"--stop-bits", "1.5"}, "1.5"}, BadCase{{"--stop-bits", "3"}, "'3'"},
                      BadCase{{"--verbose"}, "--verbose"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=late"}, "late"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=babble"}, "babble"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=short-late:soon"}, "soon"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=glitch:2"}, "glitch:2"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--ident", "1=A,B"}, "A,B"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--ident", "1=A,B,C,D"}, "A,B,C,D"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--ident", "1=A\\xZ1,B,C"}, "\\x needs two hex digits"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--ident", "1=A\\n,B,C"}, "a backslash begins"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--ident", "1=" + std::string(241, 'V') + ",B,C"},
                              "longer than 240 bytes"},
                      BadCase{{"--ident", "7=A,B,C"}, "7: no node"},
                      BadCase{{"--server-id", "7=A"}, "7: no node"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--flaky", "1=101"}, "101"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--flaky", "1=ten"}, "ten"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--flaky", "1=10:noisy"}, "noisy"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--flaky", "1=10:late:soon"}, "soon"},
                      BadCase{{"--flaky", "7=10"}, "7: no node"}, BadCase{{"--seed", "-1"}, "-1"},
                      BadCase{{"--seed"}, "--seed"}));

TEST(SimOptions, FlakyNodesFailWithTheKindGiven) {
  // Order must not matter: node 1 is made flaky before --preset brings it in, and node 9 before
  // its own --node. The parser can therefore tell whether a node exists only once the whole list
  // is read.
  const SimOptions options = parse_sim_options({"--flaky", "1=30", "--flaky", "2=100:silent", "--flaky",
                                                "5=5:late", "--preset", "plc", "--flaky", "9=1:late:350",
                                                "--node", "9=1,8,8,8,8", "--seed", "42"});
  EXPECT_EQ(options.nodes.at(1).flaky.percent, 30);
  // Without a kind, a flaky node fails with a bad CRC.
  EXPECT_EQ(options.nodes.at(1).flaky.fault.kind, FaultKind::bad_crc);
  // The occasional fault is kept apart from the permanent one; if it landed in fault, the node
  // would fail on each request instead of 30 percent of them.
  EXPECT_EQ(options.nodes.at(1).fault.kind, FaultKind::none);
  EXPECT_EQ(options.nodes.at(2).flaky.percent, 100);
  EXPECT_EQ(options.nodes.at(2).flaky.fault.kind, FaultKind::silent);
  EXPECT_EQ(options.nodes.at(5).flaky.fault.kind, FaultKind::late);
  // A flaky late without a delay gets 200 ms, whereas --fault refuses late without one.
  EXPECT_EQ(options.nodes.at(5).flaky.fault.delay, std::chrono::milliseconds(200));
  EXPECT_EQ(options.nodes.at(9).flaky.fault.delay, std::chrono::milliseconds(350));
  EXPECT_EQ(options.line.seed, 42U);
  // The seed has a fixed default, so runs without --seed repeat as well.
  EXPECT_EQ(parse_sim_options({}).line.seed, 1U);
}

// The draws of `count` requests to `address`, another node's requests
// between them when `other` is set.
std::string draws(std::uint32_t seed, int address, const Flaky& flaky, int count, bool other = false) {
  // A new generator for each call, so that two calls differ only by their arguments and can be
  // compared as text, such as "x." for a failure followed by a good answer.
  FlakyDraws generator(seed);
  std::string failed;
  for (int i = 0; i < count; ++i) {
    // The result is dropped; the call is there to advance the generator. If the nodes shared one
    // random sequence, this would shift the draws of `address`.
    if (other) (void)generator.fails(address + 1, flaky);
    failed += generator.fails(address, flaky) ? 'x' : '.';
  }
  return failed;
}

TEST(FlakyDraws, TheSameSeedGivesEachNodeTheSameSequence) {
  const Flaky flaky{30, {FaultKind::bad_crc}};
  EXPECT_EQ(draws(7, 3, flaky, 200), draws(7, 3, flaky, 200));
  // Traffic to other nodes does not move a node's failures.
  EXPECT_EQ(draws(7, 3, flaky, 200), draws(7, 3, flaky, 200, true));
  EXPECT_NE(draws(7, 3, flaky, 200), draws(8, 3, flaky, 200));
  EXPECT_NE(draws(7, 3, flaky, 200), draws(7, 4, flaky, 200));
  const std::string many = draws(1, 1, flaky, 10000);
  const auto failed = std::count(many.begin(), many.end(), 'x');
  // 10000 draws at 30 percent should give about 3000 failures with a standard deviation near 46,
  // so the bounds lie more than six deviations away. The seed is fixed, so the count does not vary
  // from run to run.
  EXPECT_GT(failed, 2700);
  EXPECT_LT(failed, 3300);
  // The retry tests count on it: node 2's first answer at 50 % is broken, its second is not.
  EXPECT_EQ(draws(1, 2, {50, {FaultKind::bad_crc}}, 2), "x.");
  // The ends must be exact: a comparison off by one would let 0 percent fail now and then, or 100
  // percent succeed.
  EXPECT_EQ(draws(1, 1, {0, {FaultKind::bad_crc}}, 500), std::string(500, '.'));
  EXPECT_EQ(draws(1, 1, {100, {FaultKind::bad_crc}}, 500), std::string(500, 'x'));
}

TEST(SimOptions, IdentificationForNodesConfiguredAnywhere) {
  const SimOptions options = parse_sim_options({"--ident", "9=Acme\\x2C Inc.,P\\\\1,\\x01", "--node",
                                                "9=1,8,8,8,8", "--preset", "plc", "--server-id", "2=RIO"});
  EXPECT_EQ(options.nodes.at(9).identification, (std::vector<std::string>{"Acme, Inc.", "P\\1", "\x01"}));
  // With no --server-id for the node, its server data is the three identification objects joined
  // by spaces.
  EXPECT_EQ(options.nodes.at(9).server_data, "Acme, Inc. P\\1 \x01");
  // The preset identifies node 1; --server-id has node 2 refuse function 43.
  EXPECT_EQ(options.nodes.at(1).identification, (std::vector<std::string>{"Northwind Controls", "RIO-2", "1.0"}));
  EXPECT_TRUE(options.nodes.at(2).identification.empty());
  EXPECT_EQ(options.nodes.at(2).server_data, "RIO");
  EXPECT_TRUE(options.nodes.at(5).identification.empty());
  // Node 5 has neither option, so its server data is absent rather than empty.
  EXPECT_EQ(options.nodes.at(5).server_data, std::nullopt);
}

TEST(SimOptions, LineDefaultsTo19200Baud8N1) {
  const SimOptions options = parse_sim_options({});
  EXPECT_EQ(speed_and_framing(options.line), "19200 8N1");
  EXPECT_EQ(speed_and_framing(parse_sim_options({"--baud", "1200", "--stop-bits", "2"}).line), "1200 8N2");
  EXPECT_EQ(options.line.wrong_settings, WrongSettings::silent);
  EXPECT_EQ(options.line.line_from_trace, "");
}

TEST(SimOptions, ParityWrongSettingsAndTheTrace) {
  const SimOptions options = parse_sim_options(
      {"--baud", "9600", "--parity", "even", "--wrong-settings", "garbage", "--line-from-trace", "/tmp/trace.log"});
  EXPECT_EQ(speed_and_framing(options.line), "9600 8E1");
  EXPECT_EQ(options.line.wrong_settings, WrongSettings::garbage);
  EXPECT_EQ(options.line.line_from_trace, "/tmp/trace.log");
  // Parity given without a speed leaves the default 19200 in force; each option changes its own
  // part of the line.
  EXPECT_EQ(speed_and_framing(parse_sim_options({"--parity", "odd", "--stop-bits", "2"}).line), "19200 8O2");
  // The default values must also be accepted when they are spelled out.
  EXPECT_EQ(parse_sim_options({"--parity", "none"}).line.parity, Parity::none);
  EXPECT_EQ(parse_sim_options({"--wrong-settings", "silent"}).line.wrong_settings, WrongSettings::silent);
}

// Every speed boardscan offers is paced as itself, with the character time
// of the framing in force, and the nodes begin their answers 3.5 characters
// of at least 11 bits after the request, 1.75 ms at the least.
TEST(SimLine, PacesEveryOfferedSpeedWithItsFraming) {
  using std::chrono::nanoseconds;
  for (const int baud : line_speeds()) {
    SCOPED_TRACE(baud);
    // The speeds boardscan offers and those the simulator can recognise on a port must agree; a
    // speed added to one alone fails here.
    EXPECT_TRUE(is_port_speed(baud));
    const LineOptions n1{.baud = baud};
    const LineOptions n2{.baud = baud, .stop_bits = 2};
    const LineOptions e1{.baud = baud, .parity = Parity::even};
    const LineOptions o2{.baud = baud, .stop_bits = 2, .parity = Parity::odd};
    // A character is a start bit, 8 data bits, a parity bit if there is one, and the stop bits: 10
    // bits for 8N1, 11 for 8N2 or 8E1, 12 for 8O2. The division drops fractions of a nanosecond,
    // so 8N1 at 1200 baud gives 8333333 ns.
    EXPECT_EQ(character_time(n1), nanoseconds(10'000'000'000LL / baud));
    EXPECT_EQ(character_time(n2), nanoseconds(11'000'000'000LL / baud));
    EXPECT_EQ(character_time(e1), nanoseconds(11'000'000'000LL / baud));
    EXPECT_EQ(character_time(o2), nanoseconds(12'000'000'000LL / baud));
    // Modbus counts 11 bits a character for the silence, whatever the framing.
    EXPECT_EQ(turnaround(n1), std::max<nanoseconds>(character_time(n2) * 7 / 2, std::chrono::microseconds(1750)));
    // At 12 bits this framing is longer than the 11-bit minimum, so its own character time counts:
    // 10 ms at 1200 baud, hence a turnaround of 35 ms.
    EXPECT_EQ(turnaround(o2), std::max<nanoseconds>(character_time(o2) * 7 / 2, std::chrono::microseconds(1750)));
  }
  // 11 bits at 1200 baud are 9166666 ns after truncation, and 3.5 times that is 32083331.
  // Multiplying before dividing would give 32083333, so the order of the arithmetic is part of
  // what is checked.
  EXPECT_EQ(turnaround(LineOptions{.baud = 1200}), nanoseconds(32'083'331));
  // 3.5 characters last only about 0.17 ms here, so the 1.75 ms minimum applies.
  EXPECT_EQ(turnaround(LineOptions{.baud = 230400}), std::chrono::microseconds(1750));
  // Speed 0 must be handled before the division, and the 1.75 ms minimum must not apply to it.
  EXPECT_EQ(character_time(LineOptions{.baud = 0}), nanoseconds::zero());
  EXPECT_EQ(turnaround(LineOptions{.baud = 0}), nanoseconds::zero());
}

// What the master set the port to, as the nodes see it.
class PortSetTo : public ::testing::Test {
 protected:
  // Declared before port, whose initializer needs the device name. The destructor body closes port
  // before this member is destroyed.
  PseudoTerminal terminal;
  int port = open(terminal.device_name().c_str(), O_RDWR | O_NOCTTY);
  ~PortSetTo() override { close(port); }

  // An ASSERT that fails in here returns from this helper only: the failure is recorded, but the
  // calling test goes on.
  void set(speed_t speed, tcflag_t framing) {
    termios settings{};
    ASSERT_EQ(tcgetattr(port, &settings), 0);
    // The old size, parity and stop bits are cleared first; otherwise CSTOPB or PARENB from an
    // earlier call would remain in the next setting.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB)) | framing;
    ASSERT_EQ(cfsetospeed(&settings, speed), 0);
    ASSERT_EQ(cfsetispeed(&settings, speed), 0);
    // tcsetattr reports success if it could make even one of the changes, so 0 does not prove that
    // the parity was taken. The tests judge by what the other end reads.
    ASSERT_EQ(tcsetattr(port, TCSANOW, &settings), 0);
  }
  // Whether the nodes hear the master: the line's speed and framing.
  bool heard_right(const LineOptions& line) const {
    // Read from the bus end, not from port, because that is where the nodes look. If no settings
    // can be read there, the master counts as not heard.
    const std::optional<MasterLine> master = port_line(terminal.bus_fd());
    return master && talks_as_nodes(*master, line);
  }
};

TEST_F(PortSetTo, EveryOfferedSpeedIsToldFromItsNeighbours) {
  // The B constants are codes, not speeds in baud, so this list runs parallel to line_speeds() and
  // must keep its order. The size check below stops the test before a missing entry is indexed.
  const speed_t codes[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400};
  const std::vector<int>& speeds = line_speeds();
  ASSERT_EQ(speeds.size(), std::size(codes));
  for (std::size_t set_to = 0; set_to < speeds.size(); ++set_to) {
    set(codes[set_to], CS8);
    for (std::size_t nodes_at = 0; nodes_at < speeds.size(); ++nodes_at) {
      // Of the 81 pairs only the 9 with equal speeds may match. Neighbours are the hard part: a
      // tolerance wide enough to confuse 38400 with 57600 would show here.
      EXPECT_EQ(heard_right(LineOptions{.baud = speeds[nodes_at]}), set_to == nodes_at)
          << "port at " << speeds[set_to] << ", nodes at " << speeds[nodes_at];
    }
  }
}

TEST_F(PortSetTo, TheNodesStopBitsAreHeardAndNoOthers) {
  const LineOptions one{.baud = 1200};
  const LineOptions two{.baud = 1200, .stop_bits = 2};
  set(B1200, CS8);
  EXPECT_TRUE(heard_right(one));
  EXPECT_FALSE(heard_right(two));
  set(B1200, CS8 | CSTOPB);
  EXPECT_FALSE(heard_right(one));
  EXPECT_TRUE(heard_right(two));
  EXPECT_TRUE(heard_right(LineOptions{.baud = 0}));  // an unpaced line checks nothing
}

// A pseudo-terminal drops the parity a master asks for: nodes with parity
// never hear it right, and nodes without still do.
TEST_F(PortSetTo, ParityNeverReachesTheNodes) {
  // PARENB alone asks for even parity; PARODD added to it asks for odd.
  for (const tcflag_t parity : {tcflag_t{PARENB}, tcflag_t{PARENB | PARODD}}) {
    set(B9600, CS8 | parity);
    EXPECT_FALSE(heard_right(LineOptions{.baud = 9600, .parity = Parity::even}));
    EXPECT_FALSE(heard_right(LineOptions{.baud = 9600, .parity = Parity::odd}));
    EXPECT_TRUE(heard_right(LineOptions{.baud = 9600}));
    // Shows why the matches above fail: the speed arrives, but the framing reads as no parity.
    EXPECT_EQ(speed_and_framing(*port_line(terminal.bus_fd())), "9600 8N1");
  }
}

// The settings as the master has them, against nodes at 9600 8E1.
TEST(MasterLine, MatchesOnlyTheNodesSpeedAndEveryPartOfTheirFraming) {
  // The settings are built by hand, with no pseudo-terminal to drop the parity, so a match with
  // parity can be tested here.
  const LineOptions nodes{.baud = 9600, .parity = Parity::even};
  EXPECT_TRUE(talks_as_nodes(MasterLine{9600, 8, Parity::even, 1}, nodes));
  // Each row changes one thing from the matching 9600 8E1: the speed, the parity (to none, then to
  // odd), the data bits, the stop bits. A comparison that skipped one of them would accept its
  // row.
  for (const MasterLine& other : {MasterLine{19200, 8, Parity::even, 1}, MasterLine{9600, 8, Parity::none, 1},
                                  MasterLine{9600, 8, Parity::odd, 1}, MasterLine{9600, 7, Parity::even, 1},
                                  MasterLine{9600, 8, Parity::even, 2}}) {
    EXPECT_FALSE(talks_as_nodes(other, nodes)) << speed_and_framing(other);
  }
  EXPECT_TRUE(talks_as_nodes(MasterLine{1200, 7, Parity::odd, 2}, LineOptions{.baud = 0}));
  EXPECT_EQ(speed_and_framing(MasterLine{1200, 7, Parity::odd, 2}), "1200 7O2");
}

}  // namespace
}  // namespace boardscan::sim
