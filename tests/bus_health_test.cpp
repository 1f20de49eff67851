// Repeated scans added up per address, and where the fault of a bus lies:
// the decision rule as a table of buses, each address's passes written as
// one character per pass; the same from a line only listened to.

#include <boardscan/bus_health.h>
#include <boardscan/bus_listening.h>
#include <boardscan/result_csv.h>
#include <boardscan/result_json.h>
#include <boardscan/result_text.h>
#include <boardscan/scan.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/screen.h"
#include "terminal/ansi_console.h"

namespace boardscan {
namespace {

using std::chrono::microseconds;
using testing::read_screen;
using testing::Screen;
using std::chrono::milliseconds;

// Turns hand-written passes and listened exchanges into a BusHealth, then checks the fault that
// diagnose() names and how the JSON, CSV and text reports show it. In the table of buses,
// health_of() makes a NodeResult of each character through pass_of() and adds one pass at a time.
// The rows of a listened line go through listening_health() instead and end in the same
// diagnose(), so both ways share one decision rule. The remaining tests check the counters, the
// answer times and the question of asking again directly. The report tests share one small bus
// built by their fixture.
NodeResult answered(int address, microseconds time, std::vector<std::uint16_t> registers = {1, 0, 8, 8, 8}) {
  NodeResult result;
  result.address = address;
  result.registers = std::move(registers);
  result.answer_time = time;
  return result;
}

// The text is the same for every kind, so the tests tell failures apart by `reason`. The registers
// and the answer time keep their defaults.
NodeResult failed(int address, FailureKind kind) {
  NodeResult result;
  result.address = address;
  result.failure = "failed";
  result.reason = kind;
  return result;
}

// One pass of one address:
//   .  answered       g  garbled        s  nothing heard   l  late answer
//   e  exception      o  other traffic  p  port failure    r  garbled, then answered on the 2nd try
NodeResult pass_of(int address, char what, microseconds time) {
  switch (what) {
    case '.': return answered(address, time);
    case 'g': return failed(address, FailureKind::garbled);
    case 's': return failed(address, FailureKind::no_answer);
    case 'l': return failed(address, FailureKind::late_answer);
    case 'e': return failed(address, FailureKind::exception);
    case 'o': return failed(address, FailureKind::other_traffic);
    case 'p': return failed(address, FailureKind::port);
    // One pass, but two requests: it adds 2 to asked, 1 to answered and 1 to the garbled failures,
    // so the node counts as failing although it answered in the end.
    case 'r': {
      NodeResult result = answered(address, time);
      result.tries = 2;
      result.failed_tries = {FailureKind::garbled};
      return result;
    }
    // A fatal assertion needs a function that returns void, so a mistyped character is recorded as
    // a failure here and the test runs on with an empty result.
    default: ADD_FAILURE() << "no such pass: " << what; return {};
  }
}

// The passes of each address, one character a pass; every answer takes `time`.
BusHealth health_of(const std::map<int, std::string>& passes, microseconds time = microseconds{5300}) {
  BusHealth health;
  // The first address sets the number of passes. A shorter string at another address makes at()
  // throw, while the surplus of a longer one is ignored, so a row's strings should have the same
  // length.
  const std::size_t count = passes.empty() ? 0 : passes.begin()->second.size();
  for (std::size_t pass = 0; pass < count; ++pass) {
    std::vector<NodeResult> results;
    // The map is walked by rising address, so the results of a pass come in that order however the
    // row was written.
    for (const auto& [address, what] : passes) results.push_back(pass_of(address, what.at(pass), time));
    health.add_pass(results);
  }
  return health;
}

// One row of the table: the passes to feed in and what the diagnosis must say of them.
struct Bus {
  const char* name;
  std::map<int, std::string> passes;
  microseconds answer_time;
  FaultScope scope;
  std::vector<int> addresses;
  // In milliseconds; left empty where no longer time-out may be suggested.
  std::optional<long long> suggested_ms;
  const char* text;  // a part of the diagnosis's text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Bus.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const Bus& bus, std::ostream* os) { *os << bus.name; }

class DecisionRule : public ::testing::TestWithParam<Bus> {};

TEST_P(DecisionRule, NamesWhereTheFaultLies) {
  const Bus& bus = GetParam();
  // The rows count on this time-out of 100 ms: it makes 80 ms and 85 ms near the limit and is what
  // a late answer's suggestion of 200 ms starts from.
  const Diagnosis diagnosis = diagnose(health_of(bus.passes, bus.answer_time), milliseconds(100));
  EXPECT_EQ(diagnosis.scope, bus.scope);
  EXPECT_EQ(diagnosis.addresses, bus.addresses);
  // The duration is unwrapped to a plain count, so that a missing suggestion equals the row's
  // empty optional and a present one compares as a number.
  EXPECT_EQ(diagnosis.suggested_timeout ? std::optional(diagnosis.suggested_timeout->count()) : std::nullopt,
            bus.suggested_ms);
  // A part of the text is enough, so the rest of the wording may change without touching the row;
  // the whole text is printed on failure.
  EXPECT_NE(diagnosis.text.find(bus.text), std::string::npos) << diagnosis.text;
}

// About 5 % of the 100 ms time-out, far from suggesting a longer one.
constexpr microseconds usual{5300};

// The share is taken of the nodes heard, and half is not most: 2 failing of 4 blames the nodes, 2
// of 3 the line. In the row with silent addresses, 3, 4 and 6 drop out, leaving 1 failing of 2. A
// single node heard is blamed itself, though it is 1 of 1. The suggested time-out is double: 100
// ms gives 200 after a late answer, and slowest answers of 85 ms give 170. The limit of 80 % is
// included: 80 ms gives 160, 79 ms nothing.
INSTANTIATE_TEST_SUITE_P(
    Buses, DecisionRule,
    ::testing::Values(
        Bus{"clean", {{1, "....."}, {2, "....."}, {5, "....."}}, usual, FaultScope::none, {}, {},
            "all 3 nodes answered every request in 5 passes"},
        Bus{"one clean node", {{1, "..."}}, usual, FaultScope::none, {}, {}, "the node answered every request"},
        Bus{"nothing heard", {{1, "sss"}, {2, "sss"}}, usual, FaultScope::none, {}, {}, "no node answered in 3 passes"},
        Bus{"silent addresses are no nodes", {{1, "...."}, {2, ".g.."}, {3, "ssss"}, {4, "ssss"}, {6, "ssss"}},
            usual, FaultScope::node, {2}, {}, "failures at address 2 while the other nodes answered"},
        Bus{"one flaky node of three", {{1, "....."}, {2, "..g.s"}, {5, "....."}}, usual, FaultScope::node, {2}, {},
            "check that node, its drop cable"},
        Bus{"two of four is not most", {{1, "g...."}, {2, "...g."}, {3, "....."}, {4, "....."}}, usual,
            FaultScope::node, {1, 2}, {}, "at addresses 1 and 2 while"},
        Bus{"two of three is most", {{1, "g...."}, {2, "...s."}, {3, "....."}}, usual, FaultScope::line, {1, 2}, {},
            "failures at 2 of 3 nodes"},
        Bus{"every node flaky", {{1, "g...."}, {2, "...g."}, {3, ".e..."}}, usual, FaultScope::line, {1, 2, 3}, {},
            "termination at both ends"},
        Bus{"the only node fails", {{7, "..g.."}}, usual, FaultScope::node, {7}, {}, "the only node heard"},
        Bus{"a node that only fails is heard", {{1, "....."}, {2, "ggggg"}, {3, "....."}}, usual, FaultScope::node,
            {2}, {}, "at address 2"},
        Bus{"the port's failures are not the bus's", {{1, "..p.."}, {2, "..p.."}}, usual, FaultScope::none, {}, {},
            "all 2 nodes"},
        Bus{"other traffic alone is no node", {{1, "....."}, {9, "ooooo"}}, usual, FaultScope::none, {}, {},
            "the node answered every request"},
        Bus{"answered on a later try still failed once", {{1, "....."}, {2, ".r..."}, {3, "....."}}, usual,
            FaultScope::node, {2}, {}, "at address 2"},
        Bus{"late answers suggest a longer time-out", {{1, "....."}, {2, "..l.."}, {3, "....."}}, usual,
            FaultScope::node, {2}, 200, "late answers were heard: a longer time-out, --timeout 200"},
        Bus{"answer times near the time-out", {{1, "....."}, {2, "....."}}, microseconds{85000}, FaultScope::none,
            {}, 170, "answer times come near the time-out"},
        Bus{"answer times at 80 % of the time-out", {{1, "....."}}, microseconds{80000}, FaultScope::none, {}, 160,
            "--timeout 160"},
        Bus{"answer times well within the time-out", {{1, "....."}}, microseconds{79000}, FaultScope::none, {}, {},
            "the node answered every request"}));

// A line only listened to: what the other master's exchanges say of each
// address, as a listening sums it up.
struct Heard {
  const char* name;
  std::vector<AddressHeard> addresses;
  FaultScope scope;
  // The addresses the diagnosis must name, in its order; empty where no fault is found.
  std::vector<int> failed;
  const char* text;  // a part of the diagnosis's text
};

void PrintTo(const Heard& heard, std::ostream* os) { *os << heard.name; }

// `answers` answers in `time` each, exceptions among them by code.
AddressHeard heard_at(int address, int requests, int answers, int unanswered = 0, int broken = 0,
                      std::map<int, int> exceptions = {}, microseconds time = microseconds{5300}) {
  AddressHeard heard;
  heard.address = address;
  heard.requests = requests;
  // Exceptions are included in this number, not added to it: 40 answers with 40 exceptions means
  // that no data came at all.
  heard.answers = answers;
  heard.unanswered = unanswered;
  heard.broken_answers = broken;
  heard.exceptions = std::move(exceptions);
  heard.timed_answers = answers;
  heard.least = heard.median = heard.most = time;
  // Adds the same time once per answer by its weight, so an address that never answered adds a
  // weight of zero.
  heard.answer_times.add(time, static_cast<std::uint64_t>(answers));
  return heard;
}

class ListeningHealth : public ::testing::TestWithParam<Heard> {};

TEST_P(ListeningHealth, NamesWhereTheFaultLiesFromTheOtherMastersExchanges) {
  BusListening listening;
  listening.addresses = GetParam().addresses;
  // Appears in the diagnosis as "8.0 s of listening", where a scan would give its number of
  // passes.
  listening.listened = milliseconds(8000);
  const Diagnosis diagnosis = diagnose(listening_health(listening), milliseconds(100));
  EXPECT_EQ(diagnosis.scope, GetParam().scope);
  EXPECT_EQ(diagnosis.addresses, GetParam().failed);
  EXPECT_NE(diagnosis.text.find(GetParam().text), std::string::npos) << diagnosis.text;
}

// In each entry the requests are the sum of answers, unanswered and broken ones, as in 37 + 3 = 40
// or 38 + 2 = 40, so none is left waiting at the end. Address 9 was asked 40 times and never
// answered, so it is not counted among the nodes. Address 3 answered each time, but with
// exceptions, which makes it a node that fails.
INSTANTIATE_TEST_SUITE_P(
    Lines, ListeningHealth,
    ::testing::Values(
        Heard{"clean", {heard_at(1, 40, 40), heard_at(2, 40, 40)}, FaultScope::none, {},
              "all 2 nodes answered every request in 8.0 s of listening"},
        Heard{"requests to an address nobody answers are no node",
              {heard_at(1, 40, 40), heard_at(2, 40, 40), heard_at(9, 40, 0, 40)}, FaultScope::none, {},
              "all 2 nodes"},
        Heard{"one node leaves requests unanswered", {heard_at(1, 40, 40), heard_at(2, 40, 37, 3), heard_at(5, 40, 40)},
              FaultScope::node, {2}, "failures at address 2 while the other nodes answered"},
        Heard{"exceptions are the node's refusals", {heard_at(1, 40, 40), heard_at(3, 40, 40, 0, 0, {{2, 40}})},
              FaultScope::node, {3}, "at address 3"},
        Heard{"broken answers at most nodes", {heard_at(1, 40, 38, 0, 2), heard_at(2, 40, 39, 0, 1)},
              FaultScope::line, {1, 2}, "failures at 2 of 2 nodes"}));

// This runs in the suite ListeningHealth, while the rows above run as Lines/ListeningHealth, so
// the shared name does not mix two fixtures in one suite.
TEST(ListeningHealth, AnswersOfDataAreAnsweredAndTheTimesTheirQuantiles) {
  BusListening listening;
  AddressHeard node = heard_at(4, 100, 100, 0, 0, {{2, 10}});
  // Two slow times beyond the 100 answers: the count of times becomes 102 while asked stays 100,
  // which shows that the times are taken over as they are and not recounted from the answers.
  node.answer_times.add(microseconds{90000}, 2);
  listening.addresses = {node};
  const BusHealth health = listening_health(listening);
  // Must be fatal, since front() on an empty list is undefined.
  ASSERT_EQ(health.heard().size(), 1u);
  const AddressHealth& address = *health.heard().front();
  EXPECT_EQ(address.asked, 100u);
  // 100 answers less the 10 exceptions, which are counted as failures below.
  EXPECT_EQ(address.answered, 90u);
  EXPECT_EQ(address.failures.at(FailureKind::exception), 10u);
  EXPECT_EQ(address.answer_times.count(), 102u);
  EXPECT_EQ(address.answer_times.most(), microseconds{90000});
  // 100 of the 102 times are 5.3 ms, so the two of 90 ms move the maximum but not the median. The
  // bound leaves room for the rounding of a quantile.
  EXPECT_LT(address.answer_times.median(), microseconds{6000});
}

// The listening may end between a request and its answer: that request
// was not asked of the node as far as the line's health goes.
TEST(ListeningHealth, ARequestStillWaitingForItsAnswerAtTheEndIsNotAsked) {
  BusListening listening;
  // One request of each is still open: 41 - 40 = 1 at address 1 and 41 - 38 - 2 = 1 at address 2.
  // Both therefore come to 40 asked.
  listening.addresses = {heard_at(1, 41, 40), heard_at(2, 41, 38, 2)};
  const BusHealth health = listening_health(listening);
  ASSERT_EQ(health.heard().size(), 2u);
  EXPECT_EQ(health.heard()[0]->asked, 40u);
  EXPECT_EQ(health.heard()[0]->answered, 40u);
  EXPECT_EQ(health.heard()[1]->asked, 40u);
  EXPECT_EQ(health.heard()[1]->failures.at(FailureKind::no_answer), 2u);
}

TEST(AnswerTimes, KeepTheExtremesExactlyAndTheRestWithin1In64) {
  AnswerTimes times;
  EXPECT_EQ(times.count(), 0U);
  // With no times a quantile is zero, so callers need count() to tell that from a real answer
  // time.
  EXPECT_EQ(times.median(), microseconds{0});
  // 1 ms to 100 ms, one each: the median is 50 ms, the 99th percentile 99 ms.
  for (int ms = 100; ms >= 1; --ms) times.add(milliseconds(ms));
  EXPECT_EQ(times.count(), 100U);
  EXPECT_EQ(times.least(), milliseconds(1));
  EXPECT_EQ(times.most(), milliseconds(100));
  // The tolerance is the relative error allowed: 50000 / 64 is about 781 us here, and 99000 / 64
  // about 1547 us below.
  EXPECT_NEAR(static_cast<double>(times.median().count()), 50000, 50000 / 64.0);
  EXPECT_NEAR(static_cast<double>(times.p99().count()), 99000, 99000 / 64.0);
  // The ends are exact and not within 1/64, as they must agree with most() and least().
  EXPECT_EQ(times.quantile(1.0), milliseconds(100));
  EXPECT_EQ(times.quantile(0.0), milliseconds(1));

  AnswerTimes one;
  one.add(microseconds{4321});
  // With a single value least and most coincide, so each quantile must give that value itself and
  // not a rounded neighbour.
  EXPECT_EQ(one.median(), microseconds{4321});
  EXPECT_EQ(one.p99(), microseconds{4321});
  // Beyond the last bucket, and below zero.
  AnswerTimes extremes;
  extremes.add(std::chrono::seconds(1000));
  extremes.add(microseconds{-5});
  extremes.add(microseconds{7});
  // The -5 us counts as 0, so the three times are 0, 7 us and 1000 s: the middle one is 7 us, and
  // the largest is kept exactly however far it lies out.
  EXPECT_EQ(extremes.least(), microseconds{0});
  EXPECT_EQ(extremes.median(), microseconds{7});
  EXPECT_EQ(extremes.most(), std::chrono::seconds(1000));
}

TEST(BusHealth, CountsEveryTryAndTheRegistersThatChanged) {
  BusHealth health;
  health.add_pass({answered(1, microseconds{5000}, {1, 0, 8, 8, 8}), failed(2, FailureKind::no_answer)});
  NodeResult second_try = answered(1, microseconds{7000}, {1, 3, 8, 8, 9});
  second_try.tries = 3;
  // One entry for each try before the one that answered, hence tries - 1 of them.
  second_try.failed_tries = {FailureKind::garbled, FailureKind::broke_off};
  health.add_pass({second_try, failed(2, FailureKind::no_answer)});
  health.add_pass({answered(1, microseconds{6000}, {1, 0, 8, 8, 9})});  // ended after address 1

  EXPECT_EQ(health.passes(), 3U);
  ASSERT_EQ(health.addresses().size(), 2U);
  const AddressHealth& node = health.addresses()[0];
  // Tries and not passes: 1 + 3 + 1 = 5.
  EXPECT_EQ(node.asked, 5U);
  EXPECT_EQ(node.answered, 3U);
  EXPECT_EQ(node.failures, (std::map<FailureKind, std::uint64_t>{{FailureKind::garbled, 1},
                                                                  {FailureKind::broke_off, 1}}));
  // Index 0 is the first try: two passes were answered at once, one on the third try.
  EXPECT_EQ(node.answered_on_try, (std::vector<std::uint64_t>{2, 0, 1}));
  // Positions in the list of registers. Position 1 went 0, 3, 0 and still counts, although its
  // last value equals its first; position 4 went from 8 to 9.
  EXPECT_EQ(node.changed_registers, (std::vector<int>{1, 4}));
  EXPECT_EQ(node.answer_times.least(), microseconds{5000});
  EXPECT_EQ(node.answer_times.most(), microseconds{7000});
  EXPECT_TRUE(node.heard());
  // The interrupted third pass held no result for address 2, so it was asked twice although three
  // passes are counted.
  EXPECT_EQ(health.addresses()[1].asked, 2U);
  EXPECT_FALSE(health.addresses()[1].heard());
  EXPECT_EQ(health.heard().size(), 1U);
  // The garbled and the broken-off try of address 1. The two silences of address 2 are left out,
  // since nothing was ever heard there.
  EXPECT_EQ(health.failures(), 2U);
}

// Pins the kinds on both sides. An exception is not asked again although something was heard: it
// is a complete answer, the node's refusal.
TEST(BusHealth, RetriesAskAgainOnlyWhatWasHeard) {
  for (const FailureKind kind : {FailureKind::garbled, FailureKind::broke_off, FailureKind::wrong_count,
                                 FailureKind::late_answer, FailureKind::other_traffic}) {
    EXPECT_TRUE(worth_asking_again(kind)) << static_cast<int>(kind);
  }
  for (const FailureKind kind :
       {FailureKind::no_answer, FailureKind::exception, FailureKind::port, FailureKind::unknown}) {
    EXPECT_FALSE(worth_asking_again(kind)) << static_cast<int>(kind);
  }
}

// The health as the three reports give it.
class HealthReports : public ::testing::Test {
 protected:
  // Address 2 answers twice, is garbled once and silent once; address 3 is never heard and must
  // vanish from the health reports. The 5370 us show as 5.3 ms in all three reports, so times are
  // cut to a tenth and not rounded, which would give 5.4. The diagnosis is made from the health,
  // so the health is filled first.
  HealthReports() {
    health = health_of({{1, "...."}, {2, ".g.s"}, {3, "ssss"}}, microseconds{5370});
    diagnosis = diagnose(health, milliseconds(100));
  }
  BusHealth health;
  Diagnosis diagnosis;
};

TEST_F(HealthReports, JsonHasAHealthBlockOnEachNodeHeardAndTheDiagnosis) {
  ScanReport report{"0.1.0", "/dev/ttyUSB0", std::nullopt, LineSettings{}, {}, std::nullopt, false, false};
  // The result of the last pass for each address, which agrees with the fixture: the string of
  // address 2 ends in `s`.
  report.nodes = {answered(1, microseconds{5370}), failed(2, FailureKind::no_answer),
                  failed(3, FailureKind::no_answer)};
  report.health = health;
  report.diagnosis = diagnosis;
  // Being const, the document cannot add a key on lookup, so each key read with [] has to exist;
  // contains() is used where a key must be absent.
  const auto document = nlohmann::json::parse(json_report(report));
  EXPECT_EQ(document["repeat"], nlohmann::json::parse(R"({"passes": 4, "interrupted": false})"));
  EXPECT_EQ(document["nodes"][1]["health"], nlohmann::json::parse(R"({
      "asked": 4, "answered": 2, "failures": {"no_answer": 1, "garbled": 1},
      "answer_time_ms": {"min": 5.3, "median": 5.3, "p99": 5.3, "max": 5.3},
      "changed_registers": []})"));
  EXPECT_FALSE(document["nodes"][2].contains("health"));
  EXPECT_FALSE(document["nodes"][0].contains("tries"));
  EXPECT_EQ(document["diagnosis"]["scope"], "node");
  EXPECT_EQ(document["diagnosis"]["addresses"], nlohmann::json::parse("[2]"));
  // The key is present with null, not left out, when there is no suggestion.
  EXPECT_EQ(document["diagnosis"]["suggested_timeout_ms"], nullptr);
  EXPECT_EQ(document["diagnosis"]["text"], diagnosis.text);

  // Allowing retries is what brings the tries into the report: one for the result itself, and in
  // the health block the number of answers by try, here all 4 on the first.
  report.retries = 2;
  const auto with_retries = nlohmann::json::parse(json_report(report));
  EXPECT_EQ(with_retries["nodes"][0]["tries"], 1);
  EXPECT_EQ(with_retries["nodes"][0]["health"]["tries"], nlohmann::json::parse(R"({"1": 4})"));
}

TEST_F(HealthReports, CsvHasARowPerAddressHeard) {
  // Each kind of failure has its column even when zero, so the columns stay fixed from bus to bus.
  // The comma at the end of a row is the empty list of changed registers.
  EXPECT_EQ(csv_health_report(health),
            "address,asked,answered,no_answer,exception,garbled,broke_off,wrong_count,late_answer,other_traffic,port,"
            "unknown,min_ms,median_ms,p99_ms,max_ms,changed_registers\n"
            "1,4,4,0,0,0,0,0,0,0,0,0,5.3,5.3,5.3,5.3,\n"
            "2,4,2,1,0,1,0,0,0,0,0,0,5.3,5.3,5.3,5.3,\n");
}

TEST_F(HealthReports, TextIsATableAndTheDiagnosisInItsColour) {
  std::ostringstream out;
  AnsiConsole console(out);
  print_health(health, diagnosis, true, false, console);
  // Reads the console's output back into lines, so that the wording is checked apart from the
  // colours.
  const Screen screen = read_screen(out.str());
  EXPECT_EQ(screen.texts(),
            (std::vector<std::string>{
                "", "Bus health after 4 passes (ended by an interrupt, Ctrl+C)",
                "Address  Asked  Answered  Failures                Least   Median  99th %  Most    Changed",
                "-------  -----  --------  ----------------------  ------  ------  ------  ------  -------",
                "1        4      4                                 5.3 ms  5.3 ms  5.3 ms  5.3 ms",
                "2        4      2         no_answer 1, garbled 1  5.3 ms  5.3 ms  5.3 ms  5.3 ms",
                "Fault at a node: " + diagnosis.text}));
  EXPECT_EQ(screen.lines.at(5).markup(),
            "[yellow]2        [green]4      2         [red]no_answer 1, garbled 1  [green]5.3 ms  5.3 ms  5.3 ms  5.3 ms");
  // The colour ends after the label; the diagnosis's text follows unstyled.
  EXPECT_EQ(screen.lines.at(6).markup(), "[red]Fault at a node: []" + diagnosis.text);
}

}  // namespace
}  // namespace boardscan
