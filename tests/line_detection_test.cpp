// The search for the line settings, without a port: the order of the
// settings, its steering, and the search over a bus double that answers only
// at the settings its nodes use (the one place where parity is seen: a
// pseudo-terminal has none).
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/scan.h>
#include <boardscan/line_detection.h>
#include <boardscan/line_settings.h>
#include "scan/line_detection.h"

namespace boardscan {
namespace {

using std::chrono::milliseconds;

// Sets speed and framing and leaves the time-out and the quiet gap at their defaults. line(9600,
// Parity::none, 2), for example, is the setting written "9600 8N2".
LineSettings line(int baud, Parity parity = Parity::none, int stop_bits = 1, int data_bits = 8) {
  LineSettings settings;
  settings.baud = baud;
  settings.parity = parity;
  settings.stop_bits = stop_bits;
  settings.data_bits = data_bits;
  return settings;
}

// Lists are compared as text so that a failure shows readable settings. The text holds only speed,
// data bits, parity and stop bits; the times are checked apart, in DetectionOrderTimes.
std::vector<std::string> short_texts(const std::vector<LineSettings>& settings) {
  std::vector<std::string> texts;
  for (const LineSettings& one : settings) texts.push_back(short_line_text(one));
  return texts;
}

// Twenty settings, ten without parity and ten with it. Later tests count on both numbers and on
// positions in this list, so a change here also touches the request counts in the Search tests and
// the indexes 9 and 15 in DetectionOrderTimes.
const std::vector<std::string> default_order = {
    "19200 8N1", "9600 8N1",  "19200 8E1",  "9600 8E1",  "38400 8N1", "57600 8N1", "115200 8N1",
    "4800 8N1",  "2400 8N1",  "1200 8N1",   "38400 8E1", "57600 8E1", "115200 8E1", "4800 8E1",
    "2400 8E1",  "1200 8E1",  "19200 8O1",  "9600 8O1",  "19200 8N2", "9600 8N2"};

// The setting the caller gives, and the whole order the search must then follow.
struct OrderCase {
  const char* name;
  LineSettings first;
  std::vector<std::string> order;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy, so the shared default_order stays as it is for the other cases.
std::vector<std::string> without(std::vector<std::string> order, const std::string& setting) {
  std::erase(order, setting);
  return order;
}

class DetectionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DetectionOrder, GivenSettingsFirstThenTheCommonOnesEachOnce) {
  EXPECT_EQ(short_texts(detection_order(GetParam().first)), GetParam().order);
}

// A given setting that is already in the list moves to the front and the list stays at 20 entries;
// one from outside it is put before the list, which makes 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionOrder,
    ::testing::Values(
        OrderCase{"default", LineSettings{}, default_order},
        OrderCase{"one_of_the_list", line(9600, Parity::even),
                  [] {
                    auto order = without(default_order, "9600 8E1");
                    order.insert(order.begin(), "9600 8E1");
                    return order;
                  }()},
        OrderCase{"last_of_the_list", line(9600, Parity::none, 2),
                  [] {
                    auto order = without(default_order, "9600 8N2");
                    order.insert(order.begin(), "9600 8N2");
                    return order;
                  }()},
        OrderCase{"outside_the_list", line(230400, Parity::odd, 2),
                  [] {
                    auto order = default_order;
                    order.insert(order.begin(), "230400 8O2");
                    return order;
                  }()},
        OrderCase{"seven_data_bits_given_then_eight", line(19200, Parity::none, 1, 7),
                  [] {
                    // 7N1 does not stand in for 8N1 at the same speed: "19200 8N1" still follows
                    // right after it.
                    auto order = default_order;
                    order.insert(order.begin(), "19200 7N1");
                    return order;
                  }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectionOrderTimes, KeepTheGivenTimeOutUnlessASlowSpeedNeedsMore) {
  LineSettings first;
  // Short enough that the slowest speeds need more: at 1200 baud the time-out has to rise to 33
  // ms, while at 19200 it stays at 5.
  first.response_timeout = milliseconds(5);
  first.quiet_gap = std::chrono::microseconds(30000);
  for (const LineSettings& setting : detection_order(first)) {
    // The given time-out is a lower bound for each setting, raised only where the speed demands
    // it. The quiet gap is carried over unchanged.
    const auto expected = std::max(milliseconds(5), shortest_response_timeout(setting));
    EXPECT_EQ(setting.response_timeout, expected) << short_line_text(setting);
    EXPECT_EQ(setting.quiet_gap, first.quiet_gap) << short_line_text(setting);
  }
  // The given speed and framing are the defaults, so the positions are those of default_order: 9
  // is "1200 8N1" and 15 is "1200 8E1".
  const auto order = detection_order(first);
  EXPECT_EQ(order.at(9).response_timeout, milliseconds(33));   // 1200 8N1: 11-bit characters, as 8E1
  EXPECT_EQ(order.at(15).response_timeout, milliseconds(33));  // 1200 8E1
  EXPECT_EQ(order.at(0).response_timeout, milliseconds(5));
  // The default of 100 ms is already above what 1200 baud needs, so no setting is raised.
  for (const LineSettings& setting : detection_order(LineSettings{})) {
    EXPECT_EQ(setting.response_timeout, milliseconds(100)) << short_line_text(setting);
  }
}

struct SteeringCase {
  const char* name;
  std::vector<std::string> remaining;  // the order's settings still to try
  int heard_at;                        // the speed at which bytes were heard
  std::vector<std::string> next;
};

void PrintTo(const SteeringCase& c, std::ostream* os) { *os << c.name; }

// Turns texts back into settings by looking them up in the default order. The names drive the
// outer loop, so the result keeps their order and not that of the list. A name outside the default
// order, such as "230400 8O2", finds nothing.
std::vector<LineSettings> settings_named(const std::vector<std::string>& names) {
  std::vector<LineSettings> all = detection_order(LineSettings{});
  std::vector<LineSettings> chosen;
  for (const std::string& name : names) {
    for (const LineSettings& setting : all) {
      if (short_line_text(setting) == name) chosen.push_back(setting);
    }
  }
  // Catches a misspelled name in a case. It is an EXPECT because GoogleTest's ASSERT macros return
  // without a value and cannot be used in a function that returns one.
  EXPECT_EQ(chosen.size(), names.size());
  return chosen;
}

class Steering : public ::testing::TestWithParam<SteeringCase> {};

TEST_P(Steering, SettingsAtTheSpeedWhereBytesWereHeardComeNext) {
  EXPECT_EQ(short_texts(steered_to_speed(settings_named(GetParam().remaining), GetParam().heard_at)),
            GetParam().next);
}

// Steering moves settings and drops none, and both groups keep their inner order. In
// garbage_at_9600 the entries 8E1, 8O1 and 8N2 at 9600 come to the front in that order, and the
// four others follow as they stood. With nothing left at the speed heard, the list comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Steering,
    ::testing::Values(
        SteeringCase{"garbage_at_19200",
                     std::vector<std::string>(default_order.begin() + 1, default_order.end()),
                     19200,
                     {"19200 8E1", "19200 8O1", "19200 8N2", "9600 8N1", "9600 8E1", "38400 8N1", "57600 8N1",
                      "115200 8N1", "4800 8N1", "2400 8N1", "1200 8N1", "38400 8E1", "57600 8E1", "115200 8E1",
                      "4800 8E1", "2400 8E1", "1200 8E1", "9600 8O1", "9600 8N2"}},
        SteeringCase{"garbage_at_9600",
                     {"19200 8E1", "9600 8E1", "38400 8N1", "19200 8O1", "9600 8O1", "19200 8N2", "9600 8N2"},
                     9600,
                     {"9600 8E1", "9600 8O1", "9600 8N2", "19200 8E1", "38400 8N1", "19200 8O1", "19200 8N2"}},
        SteeringCase{"nothing_left_at_that_speed", {"4800 8N1", "2400 8E1"}, 57600, {"4800 8N1", "2400 8E1"}},
        SteeringCase{"nothing_left", {}, 9600, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bus behind a port, as the search sees it through the master: its nodes
// answer only at their own settings; a node at the right speed but another
// framing may be heard as garbled bytes.
class BusDouble final : public ModbusMaster {
 public:
  std::optional<LineSettings> nodes_at;   // none: no node on the bus
  std::set<int> nodes;                    // their addresses
  // Has an effect only where the speed matches and the framing does not; at another speed the
  // nodes stay silent.
  bool garbled_at_nodes_speed = false;    // other framing at their speed: garbled answers
  bool refuses_parity = false;            // as a pseudo-terminal does
  // Takes precedence over nodes_at and nodes, so even addresses without a node get this verdict.
  std::optional<FailureKind> every_reply;  // every request gets this verdict instead
  std::optional<std::size_t> fails_at_request;  // the port fails at this request (from 1)

  // Filled before the outcome is decided, so a request that fails is counted too.
  std::vector<std::pair<std::string, int>> asked;  // setting and address of every request
  // Refused settings are left out, as they never come into force.
  std::vector<std::string> set_to;                 // every setting the port took
  LineSettings in_force;
  bool open = false;

  std::unique_ptr<ModbusNode> open_node(const std::string&, int slave) override {
    // Thrown before the port counts as open, so a bad address leaves no trace in the double.
    if (slave < 1 || slave > 247) throw InvalidValueFailure("slave address outside 1 to 247");
    open = true;
    // The node keeps a reference to this bus and must not outlive it.
    return std::make_unique<Node>(*this, slave);
  }
  void close() override { open = false; }
  // Returning false tells the search that the port cannot take the setting. In that case the
  // setting in force, the open flag and set_to stay untouched; on success the port counts as open.
  bool use_line_settings(const std::string&, const LineSettings& settings) override {
    if (refuses_parity && settings.parity != Parity::none) return false;
    in_force = settings;
    open = true;
    set_to.push_back(short_line_text(settings));
    return true;
  }

 private:
  class Node final : public ModbusNode {
   public:
    Node(BusDouble& bus, int slave) : bus_(bus), slave_(slave) {}
    std::vector<std::uint16_t> read_input_registers(int first, int count) override {
      // The search probes an address with one fixed request, five input registers from 0. A
      // different probe fails here and not as a puzzling verdict later.
      EXPECT_EQ(first, 0);
      EXPECT_EQ(count, 5);
      return bus_.answer(slave_);
    }

   private:
    BusDouble& bus_;
    int slave_;
  };

  // The order of the checks decides: a failing port comes first, then the verdict for all
  // requests, then the nodes themselves. What none of them handles ends as no answer, which covers
  // an address without a node as well as a node at another speed.
  std::vector<std::uint16_t> answer(int slave) {
    asked.emplace_back(short_line_text(in_force), slave);
    // Counts from 1 and uses >=, so a port that has failed stays failed for later requests.
    if (fails_at_request && asked.size() >= *fails_at_request) {
      throw PortFailure("serial port failed: the adapter is gone (unplugged?)");
    }
    if (every_reply) throw CommunicationFailure("as told", *every_reply);
    if (nodes_at && nodes.contains(slave)) {
      // Compared as text because the search may have raised the time-out for a slow speed.
      // Comparing the whole LineSettings would then make a node at the right speed and framing
      // seem silent.
      if (short_line_text(in_force) == short_line_text(*nodes_at)) return {1, 0, 8, 8, 8};
      if (garbled_at_nodes_speed && in_force.baud == nodes_at->baud) {
        throw CommunicationFailure("garbled", FailureKind::garbled);
      }
    }
    throw CommunicationFailure("no answer within 100 ms", FailureKind::no_answer);
  }
};

// A tried setting reduced to its text and outcome, so that a whole search can be written down and
// compared as one list.
struct Tried {
  std::string setting;
  SettingOutcome outcome;
  bool operator==(const Tried&) const = default;
};

void PrintTo(const Tried& t, std::ostream* os) { *os << t.setting << ":" << static_cast<int>(t.outcome); }

std::vector<Tried> tried(const Detection& detection) {
  std::vector<Tried> list;
  for (const SettingTried& one : detection.tried) list.push_back({short_line_text(one.settings), one.outcome});
  return list;
}

constexpr SettingOutcome silent = SettingOutcome::silent;
constexpr SettingOutcome refused = SettingOutcome::refused;
constexpr SettingOutcome answered = SettingOutcome::answered;
constexpr SettingOutcome garbage = SettingOutcome::heard_garbage;

// Each test gets a fresh bus and empty progress lists, as GoogleTest builds the fixture anew for
// every test.
class Search : public ::testing::Test {
 protected:
  BusDouble bus;
  std::vector<DetectionProgress> progress;
  std::vector<std::string> progress_settings;

  Detection detect(const std::vector<int>& addresses, const LineSettings& first = {}) {
    // Records each progress call along with the setting's text, taken while the callback runs.
    return detect_line_settings("/dev/ttyUSB0", addresses, first, bus, [&](const DetectionProgress& now) {
      progress.push_back(now);
      progress_settings.push_back(short_line_text(now.settings));
    });
  }
};

TEST_F(Search, EvenParityAt9600IsFoundAfterTheSettingsBeforeIt) {
  bus.nodes_at = line(9600, Parity::even);
  // Node 3 ends the search, so node 7 is never asked. The sixteen default addresses at three
  // silent settings make 48 requests, and three more at "9600 8E1" reach node 3: 51 in all.
  bus.nodes = {3, 7};
  const Detection detection = detect(default_addresses());
  ASSERT_TRUE(detection.found);
  EXPECT_EQ(short_line_text(*detection.found), "9600 8E1");
  EXPECT_EQ(detection.address, 3);
  EXPECT_EQ(tried(detection), (std::vector<Tried>{{"19200 8N1", silent}, {"9600 8N1", silent},
                                                  {"19200 8E1", silent}, {"9600 8E1", answered}}));
  // Every address at each setting before, and at the one found up to the
  // first node; the master stays there with the port open for the scan.
  EXPECT_EQ(bus.asked.size(), 3u * 16 + 3);
  EXPECT_EQ(bus.asked.back(), (std::pair<std::string, int>{"9600 8E1", 3}));
  EXPECT_EQ(short_line_text(bus.in_force), "9600 8E1");
  EXPECT_TRUE(bus.open);
  EXPECT_EQ(progress.size(), bus.asked.size());
}

TEST_F(Search, SettingsThePortCannotTakeAreSkippedAndNamed) {
  bus.refuses_parity = true;
  // The last setting of the order, so the search has to get past all ten refused ones to reach it.
  bus.nodes_at = line(9600, Parity::none, 2);
  bus.nodes = {1};
  const Detection detection = detect({1, 2});
  ASSERT_TRUE(detection.found);
  EXPECT_EQ(short_line_text(*detection.found), "9600 8N2");
  std::vector<Tried> expected;
  for (const std::string& setting : default_order) {
    // The letters E and O occur in a setting's text only as its parity, so finding one marks a
    // setting this port refuses.
    const bool parity = setting.find('E') != std::string::npos || setting.find('O') != std::string::npos;
    expected.push_back({setting, parity ? refused : setting == "9600 8N2" ? answered : silent});
  }
  EXPECT_EQ(tried(detection), expected);
  for (const auto& [setting, address] : bus.asked) EXPECT_EQ(setting.find_first_of("EO"), std::string::npos);
  // A refused setting causes neither a request nor a progress call.
  EXPECT_EQ(progress_settings.size(), bus.asked.size());
}

TEST_F(Search, GarbledBytesAtASpeedTryItsOtherFramingsNext) {
  bus.nodes_at = line(9600, Parity::even);
  bus.garbled_at_nodes_speed = true;
  // At 9600 8N1 address 1 is silent, 2 is garbled and 3 is silent again. The setting still counts
  // as garbage: one garbled reply outweighs the silence around it.
  bus.nodes = {2};
  const Detection detection = detect({1, 2, 3});
  ASSERT_TRUE(detection.found);
  EXPECT_EQ(short_line_text(*detection.found), "9600 8E1");
  EXPECT_EQ(detection.address, 2);
  // 9600 8N1 heard garbage from address 2 and asked address 3 still; 19200
  // 8E1, next in the order, waits.
  EXPECT_EQ(tried(detection),
            (std::vector<Tried>{{"19200 8N1", silent}, {"9600 8N1", garbage}, {"9600 8E1", answered}}));
  EXPECT_EQ(bus.set_to, (std::vector<std::string>{"19200 8N1", "9600 8N1", "9600 8E1"}));
}

TEST_F(Search, NothingAnsweringTriesEverySettingAndPutsTheMasterBack) {
  bus.refuses_parity = true;
  LineSettings first;
  first.response_timeout = milliseconds(40);
  const Detection detection = detect({5, 6}, first);
  EXPECT_FALSE(detection.found);
  ASSERT_EQ(detection.tried.size(), 20u);
  EXPECT_EQ(std::count_if(detection.tried.begin(), detection.tried.end(),
                          [](const SettingTried& one) { return one.outcome == refused; }),
            10);
  // The ten settings with parity are refused without a request; the other ten ask both addresses.
  EXPECT_EQ(bus.asked.size(), 10u * 2);
  // Compares the whole struct, so the 40 ms time-out must be back as well as the speed and
  // framing. Without the restore, the last setting tried, "9600 8N2", would still be in force.
  EXPECT_EQ(bus.in_force, first);
  EXPECT_FALSE(bus.open);
  // Where the search was, as a progress line shows it.
  ASSERT_EQ(progress.size(), 20u);
  EXPECT_EQ(progress_settings.front(), "19200 8N1");
  EXPECT_EQ(progress.front().setting_number, 1);
  EXPECT_EQ(progress.front().address, 5);
  EXPECT_EQ(progress.front().address_number, 1);
  EXPECT_EQ(progress_settings.back(), "9600 8N2");
  // Refused settings are numbered too: the last one is number 20 although only ten were sent
  // anything.
  EXPECT_EQ(progress.back().setting_number, 20);
  EXPECT_EQ(progress.back().setting_count, 20);
  EXPECT_EQ(progress.back().address, 6);
  EXPECT_EQ(progress.back().address_number, 2);
  EXPECT_EQ(progress.back().address_count, 2);
}

TEST_F(Search, AFailingPortEndsTheSearchAndReachesTheCaller) {
  // With three addresses per setting, the fifth request is address 2 at the second setting, so the
  // failure strikes in the middle of a search. Unlike a CommunicationFailure, which is a verdict
  // on one setting, a PortFailure must not be taken for silence and passed over.
  bus.fails_at_request = 5;
  EXPECT_THROW(detect({1, 2, 3}), PortFailure);
  EXPECT_EQ(bus.asked.size(), 5u);
  EXPECT_FALSE(bus.open);
}

TEST_F(Search, AnAddressOutsideOneTo247EndsTheSearchBeforeAnythingIsSent) {
  // The whole list is checked first: a master of a program's own might take
  // address 0 and broadcast the request.
  for (const std::vector<int>& addresses : {std::vector<int>{1, 248}, std::vector<int>{1, 0}}) {
    // The valid address 1 stands first in both lists, so a search that checked each address only
    // when its turn came would already have asked it.
    EXPECT_THROW(detect(addresses), InvalidValueFailure);
    EXPECT_FALSE(bus.open);
    EXPECT_TRUE(bus.asked.empty());
    EXPECT_TRUE(bus.set_to.empty());
  }
}

TEST(SearchWithAFixedMaster, AMasterThatCannotChangeItsSettingsSaysSo) {
  // Does not override use_line_settings(), so the base class's version decides what the search is
  // told.
  class FixedMaster final : public ModbusMaster {
   public:
    // Null is enough here, since the search must give up before it uses a node.
    std::unique_ptr<ModbusNode> open_node(const std::string&, int) override { return nullptr; }
    void close() override {}
  } master;
  EXPECT_THROW(detect_line_settings("COM3", {1}, LineSettings{}, master, nullptr), InvalidValueFailure);
}

// What one reply at a setting says about it.
struct ReplyCase {
  FailureKind reply;
  SettingOutcome outcome;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << static_cast<int>(c.reply); }

class Reply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, ValidFramesOfTheNodeCountAsFoundOthersAreNamed) {
  BusDouble bus;
  bus.every_reply = GetParam().reply;
  // A null callback is allowed and means that no progress is reported.
  const Detection detection = detect_line_settings("/dev/ttyUSB0", {4, 9}, LineSettings{}, bus, nullptr);
  ASSERT_FALSE(detection.tried.empty());
  EXPECT_EQ(detection.tried.front().outcome, GetParam().outcome);
  // A reply that counts as found ends the search at the first request, address 4 at the first
  // setting. Any other verdict lets it run through 20 settings with two addresses each, 40
  // requests; that holds for garbage too, since steering reorders the settings without dropping or
  // repeating one.
  if (GetParam().outcome == answered) {
    EXPECT_EQ(detection.found, LineSettings{});
    EXPECT_EQ(detection.address, 4);
    EXPECT_EQ(bus.asked.size(), 1u);
  } else {
    EXPECT_FALSE(detection.found);
    EXPECT_EQ(bus.asked.size(), 20u * 2);
  }
}

// An exception, a wrong count and a late answer are failures for a scan, yet here they prove that
// a node understood the line. Garbled and broken-off replies show only that something was heard,
// and an unknown failure counts as silence.
INSTANTIATE_TEST_SUITE_P(Cases, Reply,
                         ::testing::Values(ReplyCase{FailureKind::exception, answered},
                                           ReplyCase{FailureKind::wrong_count, answered},
                                           ReplyCase{FailureKind::late_answer, answered},
                                           ReplyCase{FailureKind::garbled, garbage},
                                           ReplyCase{FailureKind::broke_off, garbage},
                                           ReplyCase{FailureKind::other_traffic, SettingOutcome::heard_other_traffic},
                                           ReplyCase{FailureKind::no_answer, silent},
                                           ReplyCase{FailureKind::unknown, silent}));

}  // namespace
}  // namespace boardscan
