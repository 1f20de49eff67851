/*
 * Scans simulated Modbus lines and checks what reaches the screen, what the results hold and which
 * requests were sent. Most tests run either scan_system_config, which prints as it goes, or
 * scan_nodes, which returns results and can report each through a callback. Where a simulated bus
 * cannot produce a situation, a small ModbusMaster written here takes its place, wired in through
 * a Platform that borrows the console, input and ports of the fixture's TestPlatform. Buses and
 * masters keep a record of what they were asked, so they have to outlive the scan to be checked
 * afterwards. The closing tests deal with signal handlers, which belong to the whole process and
 * not to one scan.
 */
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/console_operations.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <boardscan/failures.h>
#include <boardscan/real_platform.h>
#include <boardscan/result_text.h>
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/scan_lines.h"
#include "support/unplug_at_pause.h"

namespace boardscan::testing {
namespace {

using sim::FaultKind;
using sim::Node;

// The empty braces leave the fault at its default, with which the node simply answers.
Node answering(std::array<std::uint16_t, 5> registers) { return Node{registers, {}}; }

// These registers would show two input boards at 00 if the fault did not take effect, so a fault
// that fails to act turns up as a found block instead of a silent line.
Node faulty(sim::Fault fault) { return Node{{1, 0, 0, 8, 8}, fault}; }

// Read Input Registers, registers 0 to 4, of an address from 1 to 16.
bool is_read_of_registers_0_to_4(const sim::Bytes& frame) {
  // The size is tested first so that frame[0] is not read from an empty frame. The eight bytes are
  // the address, function 4, start register 0 and count 5 in two bytes each, and the two CRC bytes
  // added by with_crc.
  return frame.size() == 8 && frame[0] >= 1 && frame[0] <= 16 &&
         frame == sim::with_crc({frame[0], 4, 0, 0, 0, 5});
}

// GoogleTest builds a new fixture for each test, so screen, pause records and bus start afresh.
class NodeScan : public ::testing::Test {
 protected:
  // Its parts are also handed out singly: tests that need another master or pause build a Platform
  // from the rest, and test.screen() still sees what is printed.
  TestPlatform test;
  // Null until scan() or the test itself sets it. It is a member, not a local of scan(), so that
  // bus->received() can still be read once the scan is over.
  std::unique_ptr<sim::SimulatedBus> bus;

  // Replaces the bus, and with it the record of received requests, so a test that needs both scans
  // has to read the first record before calling again.
  Screen scan(std::map<int, Node> nodes) {
    bus = std::make_unique<sim::SimulatedBus>(std::move(nodes));
    scan_system_config(bus->device(), test.platform);
    return test.screen();
  }
};

// Registers 1 to 4 each describe a board. The lowest bit tells input (0) from output (1) and the
// two bits above it are the address shown in binary: 0 is an input board at 00, 3 (binary 011) an
// output board at 01, and 8 no board.
TEST_F(NodeScan, TypicalRunShowsTheAnsweringNodeAndSilentAddresses) {
  const Screen screen = scan({{1, answering({1, 0, 3, 8, 8})}});
  EXPECT_EQ(screen.texts(), found_block(1, {1, 0, 3, 8, 8},
                                        {"Analog input board at address: 00", "Analog output board at address: 01"}) +
                                silent_lines(2, 16));
  EXPECT_EQ(screen.lines[1].markup(), "[green]Boards found at MODBUS address: [yellow]1");
  EXPECT_EQ(screen.lines[9].markup(), "[green]Analog input board at address: [yellow]00");
  EXPECT_EQ(screen.lines[10].markup(), "[green]Analog output board at address: [yellow]01");
  EXPECT_EQ(screen.lines[11].markup(),
            "[light_magenta]No boards at MODBUS address: [yellow]2 [cyan]" + no_answer);
  // The last line printed is coloured, so the colour has to be put back or whatever is printed
  // next would inherit it.
  EXPECT_EQ(screen.colour_at_end, Colour::standard);
}

// The simulated node answers from a thread of this process: a machine too
// busy to run it for longer than the time-out must not make it a late node.
TEST_F(NodeScan, NodeIsReadHoweverLongTheBusThreadIsHeldUp) {
  // Built here and not by scan(), because the hold has to be taken after the bus exists and before
  // the first request goes out.
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{1, answering({1, 0, 3, 8, 8})}});
  std::promise<void> holding;
  // Keeps the bus from running for 300 ms; the hold ends when the lambda returns and its lock is
  // destroyed.
  std::thread busy_machine([&] {
    const std::unique_lock hold = bus->hold_up();
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  // Waits until the hold is really in force. Without this the scan could have read node 1 before
  // the other thread got going, and the test would pass without testing anything.
  holding.get_future().wait();
  scan_system_config(bus->device(), test.platform);
  busy_machine.join();
  EXPECT_EQ(test.screen().texts(),
            found_block(1, {1, 0, 3, 8, 8}, {"Analog input board at address: 00", "Analog output board at address: 01"}) +
                silent_lines(2, 16));
}

// 8 and 65535 both leave no line, so nothing above 7 is cut down to its low three bits: 65535
// would otherwise show as an output board at 11. The 5 (binary 101) is an output board at 10. The
// 2 in register 0 is printed with the registers but is no board value.
TEST_F(NodeScan, BoardValuesOfEightAndAboveShowNoBoard) {
  const Screen screen = scan({{3, answering({2, 0, 5, 8, 65535})}});
  EXPECT_EQ(screen.texts(), silent_lines(1, 2) +
                                found_block(3, {2, 0, 5, 8, 65535},
                                            {"Analog input board at address: 00", "Analog output board at address: 10"}) +
                                silent_lines(4, 16));
}

// Four equal values give four equal lines; boards are not merged. The 9 in register 0 would mean
// no board in any of the other registers, which shows that it is not decoded as one.
TEST_F(NodeScan, AllZeroBoardDataIsFourInputBoardsWhateverRegisterZeroSays) {
  const Screen screen = scan({{5, answering({9, 0, 0, 0, 0})}});
  EXPECT_EQ(screen.starting_with("Analog").size(), 4u);
  for (const auto& line : screen.starting_with("Analog")) EXPECT_EQ(line.text, "Analog input board at address: 00");
}

// The pause belongs to a node that was read, so a scan that reads none makes no pause.
TEST_F(NodeScan, NoNodeAnsweringGivesSixteenSilentLines) {
  EXPECT_EQ(scan({}).texts(), silent_lines(1, 16));
  EXPECT_TRUE(test.pause.records.empty());
}

// The values 6 and 7 (binary 110 and 111) differ in the lowest bit alone: same address 11, one an
// input board and the other an output board, so mixing up the two nodes would show.
TEST_F(NodeScan, TwoNodesAppearInAddressOrderAmongTheSilentOnes) {
  const Screen screen = scan({{9, answering({1, 7, 8, 8, 8})}, {2, answering({1, 6, 8, 8, 8})}});
  EXPECT_EQ(screen.texts(), silent_lines(1, 1) +
                                found_block(2, {1, 6, 8, 8, 8}, {"Analog input board at address: 11"}) +
                                silent_lines(3, 8) +
                                found_block(9, {1, 7, 8, 8, 8}, {"Analog output board at address: 11"}) +
                                silent_lines(10, 16));
}

// Node 16 answers with a broken CRC and there are still exactly 16 requests: without retries being
// asked for, a garbled answer is not asked for again.
TEST_F(NodeScan, OnlyReadsInputRegistersZeroToFourOfAddressesOneToSixteen) {
  scan({{1, answering({1, 0, 3, 8, 8})}, {16, faulty({FaultKind::bad_crc})}});
  const auto received = bus->received();
  ASSERT_EQ(received.size(), 16u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    // Index 0 holds the request to address 1, so the frame expected at i starts with i + 1.
    EXPECT_EQ(received[i].frame, sim::with_crc({static_cast<std::uint8_t>(i + 1), 4, 0, 0, 0, 5})) << i;
  }
}

// Each node read is preceded by a silent address (1 before 2, 3 before 4), so the screen saved at
// its pause must end in a silent line and must not name the node yet.
TEST_F(NodeScan, PausesFiftyMillisecondsBetweenEachReadAndItsReport) {
  scan({{2, answering({1, 0, 8, 8, 8})}, {4, answering({1, 1, 8, 8, 8})}});
  // An assertion that ends the test, since the loop below indexes both records.
  ASSERT_EQ(test.pause.records.size(), 2u);
  const std::pair<std::size_t, const char*> expected[] = {{0, "2"}, {1, "4"}};
  for (const auto& [index, address] : expected) {
    const auto& record = test.pause.records[index];
    EXPECT_EQ(record.length, std::chrono::milliseconds(50));
    const Screen before = read_screen(record.screen_before);
    // rfind with position 0 can match only at the start of the text, so this is a test for the
    // prefix.
    EXPECT_TRUE(before.starting_with(std::string("Boards found at MODBUS address: ") + address).empty());
    // ... and after everything the previous address printed.
    EXPECT_EQ(before.lines.back().text.rfind("No boards at MODBUS address: ", 0), 0u);
  }
}

// A platform is one thread's at a time; threads with platforms of their own
// scan their own buses side by side, each seeing only its own nodes.
TEST(ConcurrentScans, TwoThreadsWithTheirOwnPlatformsScanTwoBusesAtOnce) {
  // The nodes sit at opposite ends of the address range, so an answer or a line that strayed to
  // the other scan would change both screens.
  sim::SimulatedBus first_bus({{1, answering({1, 0, 8, 8, 8})}});
  sim::SimulatedBus second_bus({{16, answering({1, 7, 8, 8, 8})}});
  TestPlatform first;
  TestPlatform second;
  std::thread other([&] { scan_system_config(second_bus.device(), second.platform); });
  scan_system_config(first_bus.device(), first.platform);
  // The second screen and the second bus's record may be read only after this; before it the other
  // thread could still be writing them.
  other.join();
  EXPECT_EQ(first.screen().texts(),
            found_block(1, {1, 0, 8, 8, 8}, {"Analog input board at address: 00"}) + silent_lines(2, 16));
  EXPECT_EQ(second.screen().texts(),
            silent_lines(1, 15) + found_block(16, {1, 7, 8, 8, 8}, {"Analog output board at address: 11"}));
  EXPECT_EQ(first_bus.received().size(), 16u);
  EXPECT_EQ(second_bus.received().size(), 16u);
}

// One fault of node 6 and the text expected on its line. The name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct FaultCase {
  const char* name;
  sim::Fault fault;
  std::string description;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages in place
// of the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture's bus and platform with GetParam(), which NodeScan alone does not have.
class FaultyNode : public NodeScan, public ::testing::WithParamInterface<FaultCase> {};

// Node 7 stands healthy right behind the faulty node 6: whatever the fault leaves on the line must
// not spoil the next read. The count of 16 requests also shows that no fault causes a second try
// here.
TEST_P(FaultyNode, GetsItsOwnLineAndTheScanGoesOn) {
  // With the real pause, as the program runs: a late answer then lands in it.
  SleepPause real_pause;
  // The test platform's own parts with the pause alone exchanged, so the output still lands in
  // test.screen().
  Platform platform{test.console, test.input, test.ports, test.rtu, real_pause};
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{6, faulty(GetParam().fault)}, {7, answering({1, 2, 8, 8, 8})}});
  scan_system_config(bus->device(), platform);
  const Screen screen = test.screen();
  EXPECT_EQ(screen.texts(), silent_lines(1, 5) + std::vector<std::string>{silent_line(6, GetParam().description)} +
                                found_block(7, {1, 2, 8, 8, 8}, {"Analog input board at address: 01"}) +
                                silent_lines(8, 16));
  EXPECT_EQ(bus->received().size(), 16u);
  for (const auto& request : bus->received()) EXPECT_TRUE(is_read_of_registers_0_to_4(request.frame));
}

// After the kind come, by position, the exception code, a duration, the number of registers
// answered and the address of the foreign frame; the 4 in cases of other kinds merely fills the
// code's place. The durations are set around the time-out: 35 ms falls before it, 70 and 85 ms
// after it, and 85 ms has to fall within the 50 ms pause after node 7 as well. Changing the
// time-out of the test platform means choosing them again.
INSTANTIATE_TEST_SUITE_P(
    BusFaults, FaultyNode,
    ::testing::Values(
        FaultCase{"silent", {FaultKind::silent}, no_answer},
        FaultCase{"crc", {FaultKind::bad_crc}, "garbled answer (CRC error): check the baud rate, wiring and termination"},
        FaultCase{"exception_1", {FaultKind::exception, 1}, "node refused the request: exception 1, illegal function"},
        FaultCase{"exception_2", {FaultKind::exception, 2}, "node refused the request: exception 2, illegal data address"},
        FaultCase{"exception_3", {FaultKind::exception, 3}, "node refused the request: exception 3, illegal data value"},
        FaultCase{"exception_4", {FaultKind::exception, 4}, "node refused the request: exception 4, slave device failure"},
        FaultCase{"exception_6", {FaultKind::exception, 6}, "node refused the request: exception 6, slave device busy"},
        FaultCase{"exception_11", {FaultKind::exception, 11},
                  "node refused the request: exception 11, gateway target device failed to respond"},
        FaultCase{"fewer_registers", {FaultKind::wrong_count, 4, {}, 4}, "answer holds 4 registers instead of 5"},
        FaultCase{"more_registers", {FaultKind::wrong_count, 4, {}, 6}, "answer holds 6 registers instead of 5"},
        FaultCase{"wrong_slave", {FaultKind::wrong_slave}, no_answer + "; heard frames from address 106 instead"},
        FaultCase{"broadcast", {FaultKind::wrong_slave, 4, {}, 0, 0},
                  no_answer + "; another master is on the line (heard a broadcast)"},
        FaultCase{"short", {FaultKind::short_answer}, "answer broke off mid-frame: check the wiring and termination"},
        // Begun shortly before the time-out: what came tells why, not the clock.
        FaultCase{"short_late", {FaultKind::short_late, 4, std::chrono::milliseconds(35)},
                  "answer broke off mid-frame: check the wiring and termination"},
        // Noise for longer than a time-out: the next node is still read.
        FaultCase{"babble", {FaultKind::babble, 4, std::chrono::milliseconds(70)},
                  "garbled answer (CRC error): check the baud rate, wiring and termination"},
        // The late answer comes in the pause after node 7's read, and is
        // passed over before the next request.
        FaultCase{"late", {FaultKind::late, 4, std::chrono::milliseconds(85)}, no_answer}),
    [](const auto& info) { return std::string(info.param.name); });

// An answered node is entered as unknown, the same value as a failure without a kind. In an
// expected list, unknown therefore means either, and a test that has to tell them apart must look
// at answered().
std::vector<FailureKind> reasons_of(const std::vector<NodeResult>& results) {
  std::vector<FailureKind> reasons;
  for (const NodeResult& result : results) reasons.push_back(result.answered() ? FailureKind::unknown : result.reason);
  return reasons;
}

// The nodes at 1 to 6 give the first six kinds, in address order; no node exists at 7 to 16, and
// resize fills those places with no_answer.
TEST_F(NodeScan, EachSilentAddressCarriesTheKindOfItsFailure) {
  sim::SimulatedBus faults({{1, answering({1, 0, 8, 8, 8})},
                            {2, faulty({FaultKind::exception, 2})},
                            {3, faulty({FaultKind::bad_crc})},
                            {4, faulty({FaultKind::short_answer})},
                            {5, faulty({FaultKind::wrong_count, 4, {}, 4})},
                            {6, faulty({FaultKind::wrong_slave})}});
  // A null callback means that nothing is reported while the scan runs; the returned list is all
  // the test needs.
  const auto results = scan_nodes(faults.device(), test.platform, nullptr);
  std::vector<FailureKind> expected = {FailureKind::unknown,   FailureKind::exception,   FailureKind::garbled,
                                       FailureKind::broke_off, FailureKind::wrong_count, FailureKind::other_traffic};
  expected.resize(16, FailureKind::no_answer);
  EXPECT_EQ(reasons_of(results), expected);
  EXPECT_EQ(results[1].failure, "node refused the request: exception 2, illegal data address");

  // A port that cannot be opened does not throw out of the scan: there are still 16 results, one
  // for each address, all of kind port.
  const auto no_port = scan_nodes("/dev/boardscan-no-such-port", test.platform, nullptr);
  EXPECT_EQ(reasons_of(no_port), std::vector<FailureKind>(16, FailureKind::port));
}

// A master of the program's own: its failures keep the kind they were
// thrown with, and one thrown without a kind is of no known kind.
class OwnMaster final : public ModbusMaster {
 public:
  // Every path throws, so no node is ever returned. Slave 1 gets a port failure, slave 2 a failure
  // with a kind, and all others one without.
  std::unique_ptr<ModbusNode> open_node(const std::string&, int slave) override {
    if (slave == 1) throw PortFailure("adapter gone");
    if (slave == 2) throw CommunicationFailure("refused", FailureKind::exception);
    throw CommunicationFailure("no answer");
  }
  void close() override {}
};

// The port name is arbitrary, as OwnMaster ignores it. Address 1 shows that a PortFailure carries
// its kind without being given one; addresses 3 to 16 were thrown without a kind and stay unknown.
TEST_F(NodeScan, FailuresOfAnotherMasterKeepTheirKindOrHaveNone) {
  OwnMaster master;
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  const auto results = scan_nodes("COM3", platform, nullptr);
  std::vector<FailureKind> expected = {FailureKind::port, FailureKind::exception};
  expected.resize(16, FailureKind::unknown);
  EXPECT_EQ(reasons_of(results), expected);
  EXPECT_EQ(results[0].failure, "adapter gone");
}

// A master that hears another master on the line while addresses 2 and 3
// are asked, counting as boardscan's own does.
class SharedLineMaster final : public ModbusMaster {
 public:
  // Counts before it throws, so the rise falls within the asking of that address even though the
  // request fails.
  std::unique_ptr<ModbusNode> open_node(const std::string&, int slave) override {
    if (slave == 2 || slave == 3) ++heard_;
    throw CommunicationFailure("no answer", FailureKind::no_answer);
  }
  void close() override {}
  // A running total that is never set back; what concerns one address is the rise while it was
  // asked, not the value.
  std::size_t times_other_master_heard() const override { return heard_; }

 private:
  std::size_t heard_ = 0;
};

// After addresses 1 to 4 the total stands at 0, 1, 2 and 2. Address 4 is the telling one: the
// total is not zero, but it did not rise, so its result must say false.
TEST_F(NodeScan, EachResultSaysWhetherAnotherMasterWasHeardWhileItsAddressWasAsked) {
  SharedLineMaster master;
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  std::vector<bool> heard;
  for (const NodeResult& result : scan_nodes("COM3", {1, 2, 3, 4}, platform, nullptr)) {
    heard.push_back(result.other_master_heard);
  }
  EXPECT_EQ(heard, (std::vector<bool>{false, true, true, false}));
  // A master that cannot tell: none.
  OwnMaster own;
  // OwnMaster does not override times_other_master_heard, so this runs with the answer of the base
  // class.
  Platform own_platform{test.console, test.input, test.ports, own, test.pause};
  for (const NodeResult& result : scan_nodes("COM3", own_platform, nullptr)) EXPECT_FALSE(result.other_master_heard);
}

// The two nodes hold different boards, 3 (an output board at 01) and 4 (an input board at 10), so
// registers taken from the wrong node would show in the block of node 5.
TEST_F(NodeScan, LateAnswerArrivingDuringTheNextRequestIsNotTakenForIt) {
  // Node 4 answers 80 ms after its request, while node 5 is being asked;
  // node 5 answers 45 ms after its own.
  const Screen screen = scan({{4, Node{{1, 3, 8, 8, 8}, {FaultKind::late, 4, std::chrono::milliseconds(80)}}},
                              {5, Node{{1, 4, 8, 8, 8}, {FaultKind::late, 4, std::chrono::milliseconds(45)}}}});
  const auto node_5 = found_block(5, {1, 4, 8, 8, 8}, {"Analog input board at address: 10"});
  // Node 4 is late; a computer too busy to look at the line when its
  // time-out passed cannot tell, and reads it. Either way node 5 is read
  // with its own registers, never with node 4's.
  const auto late_4 = silent_lines(1, 4) + node_5 + silent_lines(6, 16);
  const auto read_4 = silent_lines(1, 3) + found_block(4, {1, 3, 8, 8, 8}, {"Analog output board at address: 01"}) +
                      node_5 + silent_lines(6, 16);
  // Compared as a plain truth value because two screens are right; the screen is printed by hand,
  // as the macro would otherwise report no more than false.
  EXPECT_TRUE(screen.texts() == late_4 || screen.texts() == read_4) << ::testing::PrintToString(screen.texts());
}

// A master that hears late answers outside its failures, as a gateway does
// by their transaction ids: node 2's while node 4 answers, node 3's only
// when the answers still owed are collected after the last address.
class OwedAnswersMaster final : public ModbusMaster {
 public:
  // One log for all three kinds of call, so that their order relative to each other can be
  // checked, not just their number.
  std::vector<std::string> calls;
  std::unique_ptr<ModbusNode> open_node(const std::string&, int slave) override {
    calls.push_back("open " + std::to_string(slave));
    asked_ = slave;
    return std::make_unique<Answering>(slave);
  }
  void close() override { calls.emplace_back("close"); }
  // Returns the addresses whose answers turned up late. The plain question names node 2 once
  // address 4 has been opened, and collecting names node 3.
  std::set<int> late_answers(bool collect) override {
    calls.emplace_back(collect ? "collect" : "late");
    if (collect) return {3};
    return asked_ == 4 ? std::set<int>{2} : std::set<int>{};
  }

 private:
  class Answering final : public ModbusNode {
   public:
    explicit Answering(int slave) : slave_(slave) {}
    // Nodes 2 and 3 time out first, so that there is a failure for the late answer to amend; 1 and
    // 4 answer with no boards.
    std::vector<std::uint16_t> read_input_registers(int, int) override {
      if (slave_ == 2 || slave_ == 3) throw CommunicationFailure("no answer within 100 ms", FailureKind::no_answer);
      return {0, 8, 8, 8, 8};
    }

   private:
    int slave_;
  };
  int asked_ = 0;
};

// Results 2 and 3 first fail with no_answer. When the master later names their addresses, the scan
// changes the kind to late_answer, adds to the text when the answer was heard, and passes the
// amended result to on_late_answer. Node 2 is named after address 4 was asked and node 3 on
// collecting, hence the two different endings.
TEST_F(NodeScan, LateAnswersHeardOutsideAFailureAndCollectedAtTheEndAreTheirNodes) {
  OwedAnswersMaster master;
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  std::vector<std::string> late;
  ScanRequests requests;
  // The failure is an optional and is dereferenced unchecked: a result passed here is expected to
  // have failed.
  requests.on_late_answer = [&](const NodeResult& result) { late.push_back(*result.failure); };
  const auto results = scan_nodes("modbus-tcp://gw", {1, 2, 3, 4}, platform, nullptr, requests);
  EXPECT_EQ(reasons_of(results), (std::vector<FailureKind>{FailureKind::unknown, FailureKind::late_answer,
                                                           FailureKind::late_answer, FailureKind::unknown}));
  const std::vector<std::string> texts = {
      "no answer within 100 ms; its answer came after the time-out, heard while address 4 was asked",
      "no answer within 100 ms; its answer came after the time-out, heard after the last address"};
  EXPECT_EQ(late, texts);
  EXPECT_EQ(results[1].failure, texts[0]);
  EXPECT_EQ(results[2].failure, texts[1]);
  // Asked after each address; collected once, after the last, before the
  // port is let go.
  EXPECT_EQ(master.calls, (std::vector<std::string>{"open 1", "late", "open 2", "late", "open 3", "late", "open 4",
                                                    "late", "collect", "close"}));
}

TEST_F(NodeScan, PortThatCannotBeOpenedFailsEveryAddressWithTheReason) {
  scan_system_config("/dev/boardscan-no-such-port", test.platform);
  const Screen screen = test.screen();
  ASSERT_EQ(screen.lines.size(), 16u);
  EXPECT_EQ(screen.lines[15].text, silent_line(16, "cannot open /dev/boardscan-no-such-port: no such device"));
}

// The first pause comes after node 1 has been read, so that node is still found and the 15
// addresses from 2 to 16 fail.
TEST_F(NodeScan, PortThatDisappearsMidScanFailsTheRemainingAddresses) {
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{1, answering({1, 0, 8, 8, 8})}});
  UnplugAtPause unplug(*bus);
  Platform platform{test.console, test.input, test.ports, test.rtu, unplug};
  scan_system_config(bus->device(), platform);
  const Screen screen = test.screen();
  const auto failures = screen.starting_with("No boards at MODBUS address:");
  ASSERT_EQ(failures.size(), 15u);
  // The loss may show on the port already open or on opening it again, so either text will do, as
  // long as the line blames the port and not a silent node.
  for (const auto& line : failures) {
    const bool named = line.text.find("serial port failed") != std::string::npos ||
                       line.text.find("cannot open") != std::string::npos;
    EXPECT_TRUE(named) << line.text;
  }
}

// A master that refuses the request at one address, as for an address it
// cannot send to.
class RefusingMaster final : public ModbusMaster {
 public:
  // With -1 no valid address matches, and the master then refuses none of them.
  int refused_at;
  // Entered before anything is thrown, so the refused address is in the list too.
  std::vector<int> opened;
  int closed = 0;
  explicit RefusingMaster(int address) : refused_at(address) {}
  std::unique_ptr<ModbusNode> open_node(const std::string&, int slave) override {
    opened.push_back(slave);
    if (slave == refused_at) throw InvalidValueFailure("refused");
    throw CommunicationFailure("no answer");
  }
  void close() override { ++closed; }
};

// Unlike a CommunicationFailure, which becomes the result of its address, an InvalidValueFailure
// leaves the scan. Addresses 1 and 2 have been printed by then, 3 gets no line and 4 is never
// opened, but the port is still closed, once.
TEST_F(NodeScan, InvalidValueEndsTheScanAtOnce) {
  RefusingMaster master(3);
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  EXPECT_THROW(scan_system_config("COM3", platform), InvalidValueFailure);
  EXPECT_EQ(master.opened, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(master.closed, 1);
  EXPECT_EQ(test.screen().texts(),
            (std::vector<std::string>{silent_line(1, "no answer"), silent_line(2, "no answer")}));
}

// The list is not in ascending order and goes beyond 16, up to 247, the highest address allowed.
// Results, screen and requests all have to follow the order of the list, neither sorted nor filled
// up.
TEST_F(NodeScan, AsksTheListedAddressesInTheirOrderAndNoOthers) {
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{33, answering({1, 1, 8, 8, 8})}});
  const auto results = scan_nodes(bus->device(), {2, 247, 33}, test.platform,
                                  [&](const NodeResult& result) { print_node_result(result, test.console); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].address, 33);
  EXPECT_TRUE(results[2].answered());
  EXPECT_EQ(test.screen().texts(), std::vector<std::string>{silent_line(2)} + std::vector<std::string>{silent_line(247)} +
                                       found_block(33, {1, 1, 8, 8, 8}, {"Analog output board at address: 00"}));
  std::vector<int> asked;
  for (const auto& request : bus->received()) asked.push_back(request.frame.at(0));
  EXPECT_EQ(asked, (std::vector<int>{2, 247, 33}));
}

// A master whose node answers each try as its script says: a failure of a
// kind, or (no_answer standing for none) its registers after 4 ms.
class ScriptedTries final : public ModbusMaster {
 public:
  // An entry is used up by each read, whichever node object makes it.
  explicit ScriptedTries(std::vector<std::optional<FailureKind>> script) : script_(std::move(script)) {}
  class Node final : public ModbusNode {
   public:
    explicit Node(ScriptedTries& master) : master_(master) {}
    std::vector<std::uint16_t> read_input_registers(int, int) override {
      // The counter picks the entry and counts the requests in one step. at() throws if the scan
      // asks more often than the script has entries, instead of reading past its end.
      const auto outcome = master_.script_.at(static_cast<std::size_t>(master_.asked++));
      if (outcome) throw CommunicationFailure("try failed", *outcome);
      return {1, 0, 8, 8, 8};
    }
    std::optional<std::chrono::microseconds> answer_time() const override { return std::chrono::microseconds{4000}; }

   private:
    // A reference to the master, so the place in the script is kept even if a new node is opened
    // for every try.
    ScriptedTries& master_;
  };
  std::unique_ptr<ModbusNode> open_node(const std::string&, int) override { return std::make_unique<Node>(*this); }
  void close() override {}
  int asked = 0;

 private:
  std::vector<std::optional<FailureKind>> script_;
};

// Most scripts go on with an ok after the last try expected. One request too many would then
// succeed and show up as a wrong count and a wrong result. The names may contain spaces, as this
// suite does not build test names from them.
struct RetryCase {
  const char* name;
  int retries;
  std::vector<std::optional<FailureKind>> script;
  int asked;                      // requests sent
  std::optional<FailureKind> failed;  // none: answered on the last try
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public ::testing::TestWithParam<RetryCase> {};

// The number of retries does not include the first try: with 1 retry, two garbled answers make 2
// requests. What is heard but cannot be read is asked for again; silence and a refusal by the node
// are not, and they end the tries even when retries are left.
TEST_P(Retries, AskAgainOnlyWhatWasHeardButNotRead) {
  const RetryCase& c = GetParam();
  ScriptedTries master(c.script);
  TestPlatform test;
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  ScanRequests requests;
  requests.retries = c.retries;
  const auto results = scan_nodes("COM3", {7}, platform, nullptr, requests);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(master.asked, c.asked);
  EXPECT_EQ(results[0].tries, c.asked);
  // One less than the requests in both outcomes: the last try is either the answer or the failure
  // kept in reason, and is not listed here. Four failures and an answer give 5 requests and 4
  // entries.
  EXPECT_EQ(results[0].failed_tries.size(), static_cast<std::size_t>(c.asked - 1));
  EXPECT_EQ(results[0].answered(), !c.failed);
  if (c.failed) {
    EXPECT_EQ(results[0].reason, *c.failed);
  }
  // The scripted node would report 4 ms at any time, so an empty value after a failure shows that
  // the scan does not take over a time without an answer.
  EXPECT_EQ(results[0].answer_time, c.failed ? std::nullopt : std::optional(std::chrono::microseconds{4000}));
  // The pause follows the answer once, however many tries it took.
  EXPECT_EQ(test.pause.records.size(), c.failed ? 0u : 1u);
}

// Converts to an empty optional in the scripts, the entry with which a try gives its registers.
constexpr std::nullopt_t ok = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, Retries,
    ::testing::Values(RetryCase{"garbled then read", 2, {FailureKind::garbled, ok}, 2, {}},
                      RetryCase{"every kind heard is asked again", 5,
                                {FailureKind::late_answer, FailureKind::other_traffic, FailureKind::wrong_count,
                                 FailureKind::broke_off, ok},
                                5, {}},
                      RetryCase{"no more than the retries", 1, {FailureKind::garbled, FailureKind::garbled, ok}, 2,
                                FailureKind::garbled},
                      RetryCase{"none without retries", 0, {FailureKind::garbled, ok}, 1, FailureKind::garbled},
                      RetryCase{"nothing heard is asked once", 3, {FailureKind::no_answer, ok}, 1,
                                FailureKind::no_answer},
                      RetryCase{"a refusal is asked once", 3, {FailureKind::exception, ok}, 1, FailureKind::exception},
                      RetryCase{"a silent retry ends the tries", 3, {FailureKind::garbled, FailureKind::no_answer, ok},
                                2, FailureKind::no_answer}));

TEST_F(NodeScan, ARetriedNodeSaysOnWhichTryItAnsweredAndWhenItsAnswerBegan) {
  // With seed 1 node 2's first answer at 50 % has a broken CRC, its second not.
  sim::Node flaky = answering({1, 0, 8, 8, 8});
  // A chance in percent, and the fault used when it strikes.
  flaky.flaky = {50, {FaultKind::bad_crc}};
  sim::LineOptions line;
  line.baud = 19200;
  // Fixes the random draws. With another seed, or with more requests before this one, the first
  // answer might be sound and the test would see no retry.
  line.seed = 1;
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{2, flaky}}, line);
  ScanRequests requests;
  requests.retries = 1;
  const auto results = scan_nodes(
      bus->device(), {2, 3}, test.platform, [&](const NodeResult& result) { print_node_result(result, test.console); },
      requests);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tries, 2);
  EXPECT_EQ(results[0].failed_tries, std::vector<FailureKind>{FailureKind::garbled});
  ASSERT_TRUE(results[0].answer_time.has_value());
  // The time is measured on a real run, so no exact value can be expected, only that it is present
  // and not negative.
  EXPECT_GE(*results[0].answer_time, std::chrono::microseconds{0});
  EXPECT_EQ(results[1].tries, 1);
  const Screen screen = test.screen();
  EXPECT_EQ(screen.lines.at(1).markup(),
            "[green]Boards found at MODBUS address: [yellow]2 [cyan]answered on the 2nd try");
  std::vector<int> asked;
  for (const auto& request : bus->received()) asked.push_back(request.frame.at(0));
  // Node 2 is asked again after its garbled answer; address 3 is silent and is asked once,
  // although a retry was allowed.
  EXPECT_EQ(asked, (std::vector<int>{2, 2, 3}));
}

TEST_F(NodeScan, GoOnEndsTheScanBetweenTwoAddresses) {
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{{1, answering({1, 0, 8, 8, 8})}});
  int asked = 0;
  ScanRequests requests;
  // Called before each address: the first two calls return true and the third false, so addresses
  // 3 and 4 are not asked. The results then hold just the two addresses asked, with no entries for
  // the rest.
  requests.go_on = [&] { return ++asked <= 2; };
  const auto results = scan_nodes(bus->device(), {1, 2, 3, 4}, test.platform, nullptr, requests);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(bus->received().size(), 2u);
}

// Identification comes right after a node's registers, the pause still once
// per node read; a silent address is not asked who it is, and the screen
// shows each answer under its node.
TEST_F(NodeScan, IdentifiesEachNodeReadBeforeItsPause) {
  // Three nodes for three outcomes: this one has identification objects, node 2 has nothing to
  // tell, and node 3 has server data only.
  Node identified = answering({1, 1, 8, 8, 8});
  identified.identification = {"Northwind", "RIO-2", "1.0"};
  Node by_server_id = answering({1, 1, 8, 8, 8});
  by_server_id.server_data = "RIO";
  bus = std::make_unique<sim::SimulatedBus>(std::map<int, Node>{
      {1, identified}, {2, answering({1, 1, 8, 8, 8})}, {3, by_server_id}});
  // The true is the first member of ScanRequests and turns identification on.
  const auto results = scan_nodes(
      bus->device(), {1, 2, 3, 4}, test.platform,
      [&](const NodeResult& result) { print_node_result(result, test.console); }, ScanRequests{true});
  ASSERT_EQ(results.size(), 4u);
  ASSERT_TRUE(results[0].identification.has_value());
  EXPECT_EQ(results[0].identification->kind, IdentificationKind::objects);
  EXPECT_EQ(results[0].identification->objects,
            (std::vector<IdentificationObject>{{0, "Northwind"}, {1, "RIO-2"}, {2, "1.0"}}));
  // An empty identification means that the node was asked and told nothing, whereas the nullopt of
  // address 4 below means that it was never asked.
  EXPECT_EQ(results[1].identification, DeviceIdentification{});
  ASSERT_TRUE(results[2].identification.has_value());
  // The 0xff is the run indicator, shown on the screen as "on"; the text follows it.
  EXPECT_EQ(results[2].identification->server_id, (std::vector<std::uint8_t>{3, 0xff, 'R', 'I', 'O'}));
  EXPECT_EQ(results[3].identification, std::nullopt);
  std::vector<std::string> asked;
  for (const auto& request : bus->received()) {
    asked.push_back(std::to_string(request.frame.at(0)) + "/" + std::to_string(request.frame.at(1)));
  }
  // Address and function of each request. Function 43 follows the registers, and 17 is tried only
  // when 43 brought nothing: node 1 is done after 43, nodes 2 and 3 get both, and silent address 4
  // gets neither.
  EXPECT_EQ(asked, (std::vector<std::string>{"1/4", "1/43", "2/4", "2/43", "2/17", "3/4", "3/43", "3/17", "4/4"}));
  EXPECT_EQ(test.pause.records.size(), 3u);
  const Screen screen = test.screen();
  ASSERT_EQ(screen.starting_with("VendorName").size(), 1u);
  EXPECT_EQ(screen.starting_with("VendorName")[0].markup(), "[yellow]VendorName: [green]Northwind");
  EXPECT_EQ(screen.starting_with("Identification")[0].markup(),
            "[yellow]Identification: [cyan]none (the node refuses functions 43 and 17)");
  EXPECT_EQ(screen.starting_with("Run indicator")[0].markup(), "[yellow]Run indicator: [green]on");
}

// An address no node can have is refused before anything is sent, even by a
// master of the program's own that would take it (0 would broadcast).
TEST_F(NodeScan, AddressOutsideOneTo247EndsTheScanBeforeAnythingIsAsked) {
  // In two cases valid addresses come before the wrong one. As nothing may be opened even then,
  // the whole list has to be checked before the first request.
  const std::pair<std::vector<int>, const char*> cases[] = {{{0}, "slave address 0 is outside 1 to 247"},
                                                            {{1, 2, 248}, "slave address 248 is outside 1 to 247"},
                                                            {{5, -1}, "slave address -1 is outside 1 to 247"}};
  for (const auto& [addresses, text] : cases) {
    RefusingMaster master(-1);
    Platform platform{test.console, test.input, test.ports, master, test.pause};
    // Caught by hand and not with EXPECT_THROW because the text is checked as well; the
    // ADD_FAILURE is reached only if nothing was thrown.
    try {
      (void)scan_nodes("COM3", addresses, platform, nullptr);
      ADD_FAILURE() << text;
    } catch (const InvalidValueFailure& failure) {
      EXPECT_STREQ(failure.what(), text);
    }
    EXPECT_TRUE(master.opened.empty()) << text;
  }
  RefusingMaster master(-1);
  Platform platform{test.console, test.input, test.ports, master, test.pause};
  // An empty list is valid: no results, no port opened and nothing printed.
  EXPECT_TRUE(scan_nodes("COM3", {}, platform, nullptr).empty());
  EXPECT_TRUE(master.opened.empty());
  EXPECT_EQ(test.screen().texts(), std::vector<std::string>{});
}

// The signals whose handler would put a port back.
std::vector<void (*)(int)> handlers_of_ending_signals() {
  std::vector<void (*)(int)> handlers;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // With a null new action, sigaction only reads the current one and changes nothing.
    struct sigaction action {};
    (void)sigaction(signal_number, nullptr, &action);
    handlers.push_back(action.sa_handler);
  }
  return handlers;
}

// A program that links the library and scans through the real platform
// finds its signals as it left them: only restore_ports_on_signals, which it
// may call, installs handlers.
TEST(Signals, AScanOnTheRealPlatformLeavesThemAsItFoundThem) {
  // Compared with what was there before, not with the default, because another test in the same
  // process may already have installed handlers.
  const auto before = handlers_of_ending_signals();
  sim::SimulatedBus bus({{1, answering({1, 0, 3, 8, 8})}});
  RealPlatform real(bus_test_settings(), ColourChoice::never);
  const std::vector<NodeResult> results = scan_nodes(bus.device(), real.platform(), nullptr);
  ASSERT_EQ(results.size(), 16u);
  EXPECT_TRUE(results[0].answered());
  EXPECT_EQ(handlers_of_ending_signals(), before);
}

// SIGHUP is set to be ignored beforehand, as for a program started with nohup. Installing a
// handler over that would let a hang-up end a program that was meant to outlive it.
TEST(Signals, RestoringPortsTakesOnlySignalsStillAtTheirDefault) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction hangup_before {};
  // Keeps the former action of SIGHUP, which the last statement puts back so that later tests do
  // not run with the signal ignored.
  ASSERT_EQ(sigaction(SIGHUP, &ignored, &hangup_before), 0);
  restore_ports_on_signals();
  struct sigaction term {};
  struct sigaction hangup {};
  (void)sigaction(SIGTERM, nullptr, &term);
  (void)sigaction(SIGHUP, nullptr, &hangup);
  // SIGTERM shows that handlers were installed at all; without this check the next one would also
  // pass if the call did nothing.
  EXPECT_NE(term.sa_handler, SIG_DFL);
  EXPECT_EQ(hangup.sa_handler, SIG_IGN);
  (void)sigaction(SIGHUP, &hangup_before, nullptr);
}

}  // namespace
}  // namespace boardscan::testing
