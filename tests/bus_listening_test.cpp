// A line in use heard without sending: the frames placed as requests and
// answers from rows of reads, what a listening makes of them per address,
// and the quick time-out of the search.

#include "rtu/bus_listener.h"

#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include "scan/line_detection.h"
#include "scan/bus_listening.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace boardscan {
namespace {

using rtu::Bytes;
using rtu::Heard;
using rtu::Micros;
using rtu::with_crc;
using std::chrono::milliseconds;

// 9600 8N1: a character takes 1042 us; the byte gap is 20 ms.
LineSettings at_9600() {
  LineSettings line;
  line.baud = 9600;
  return line;
}

Bytes answer_of(int slave, const std::vector<std::uint16_t>& values) {
  Bytes frame = {static_cast<std::uint8_t>(slave), 4, static_cast<std::uint8_t>(2 * values.size())};
  for (const std::uint16_t value : values) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xff));
  }
  return with_crc(frame);
}

const Bytes read_of_1 = rtu::read_input_registers_request(1, 0, 5);
const Bytes read_of_2 = rtu::read_input_registers_request(2, 0, 5);
const Bytes answer_of_1 = answer_of(1, {2, 0, 3, 8, 8});
const Bytes exception_of_2 = with_crc({2, 0x84, 2});
const Bytes broadcast_write = with_crc({0, 6, 0, 1, 0, 7});
const Bytes answer_of_5 = answer_of(5, {1});  // its request was not heard

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

struct Placed {
  HeardRole role;
  Bytes bytes;
  long long answer_us = 0;
  bool operator==(const Placed&) const = default;
};

void PrintTo(const Placed& placed, std::ostream* os) {
  *os << static_cast<int>(placed.role) << " " << placed.bytes.size() << " bytes " << placed.answer_us << " us";
}

struct Case {
  const char* name;
  std::vector<Heard> heard;  // microseconds from the start of listening
  std::vector<Placed> placed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Placing : public ::testing::TestWithParam<Case> {};

TEST_P(Placing, FramesAsARequestAndItsAnswer) {
  rtu::BusListener listener(at_9600());
  for (const Heard& read : GetParam().heard) listener.heard(read.at, read.bytes);
  listener.finish();
  std::vector<Placed> placed;
  for (const HeardFrame& frame : listener.frames()) {
    placed.push_back({frame.role, frame.bytes, frame.role == HeardRole::answer ? frame.answer_time.count() : 0});
  }
  EXPECT_EQ(placed, GetParam().placed);
}

// The request's last byte by 8 ms, the answer's first by 13 ms: it began
// 13 - 8 - 1.042 ms after the request's end.
INSTANTIATE_TEST_SUITE_P(
    Rows, Placing,
    ::testing::Values(
        Case{"request_and_answer",
             {{Micros(0), {}}, {Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(13000), answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, 3958}}},
        Case{"answer_in_a_later_burst",
             {{Micros(8000), read_of_1}, {Micros(40000), {}}, {Micros(90000), answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, 80958}}},
        Case{"answer_in_chunks",
             {{Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(13000), first(answer_of_1, 6)},
              {Micros(14000), {}}, {Micros(25000), Bytes(answer_of_1.begin() + 6, answer_of_1.end())}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, 3958}}},
        Case{"one_read_holds_both",
             {{Micros(30000), read_of_1 + answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, 0}}},
        Case{"exception_answers",
             {{Micros(8000), read_of_2}, {Micros(9000), {}}, {Micros(15000), exception_of_2}},
             {{HeardRole::request, read_of_2}, {HeardRole::answer, exception_of_2, 5958}}},
        Case{"unanswered_then_the_next",
             {{Micros(8000), read_of_2}, {Micros(100000), {}}, {Micros(108000), read_of_1}, {Micros(109000), {}},
              {Micros(113000), answer_of_1}},
             {{HeardRole::request, read_of_2}, {HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, 3958}}},
        Case{"answer_without_its_request",
             {{Micros(9000), {}}, {Micros(13000), answer_of_5}},
             {{HeardRole::unplaced, answer_of_5}}},
        Case{"another_slaves_answer_is_no_answer",
             {{Micros(8000), read_of_2}, {Micros(9000), {}}, {Micros(13000), answer_of_1}},
             {{HeardRole::request, read_of_2}, {HeardRole::unplaced, answer_of_1}}},
        Case{"broadcast_waits_for_nothing",
             {{Micros(8000), broadcast_write}, {Micros(9000), {}}, {Micros(13000), answer_of_1}},
             {{HeardRole::request, broadcast_write}, {HeardRole::unplaced, answer_of_1}}},
        Case{"answer_cut_short",
             {{Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(13000), first(answer_of_1, 9)}, {Micros(60000), {}}},
             {{HeardRole::request, read_of_1}, {HeardRole::broken_answer, first(answer_of_1, 9)}}},
        Case{"garbage_at_another_speed",
             {{Micros(8000), {0x18, 0x48, 0xe3, 0x8e, 0x3d}}, {Micros(40000), {}}},
             {{HeardRole::garbled, {0x18, 0x48, 0xe3, 0x8e, 0x3d}}}},
        Case{"nothing", {{Micros(0), {}}, {Micros(200000), {}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

HeardFrame frame(HeardRole role, const Bytes& bytes, long long answer_us = 0) {
  return {Micros(0), bytes, role, Micros(answer_us)};
}

TEST(Listening, SumsUpRequestsAndEachAddress) {
  Listened listened;
  listened.frames = {
      frame(HeardRole::request, read_of_1), frame(HeardRole::answer, answer_of_1, 4000),
      frame(HeardRole::request, read_of_2), frame(HeardRole::answer, exception_of_2, 6000),
      frame(HeardRole::request, read_of_1), frame(HeardRole::answer, answer_of_1, 9000),
      frame(HeardRole::request, read_of_2), frame(HeardRole::request, read_of_1),
      frame(HeardRole::answer, answer_of_1, 5000), frame(HeardRole::request, read_of_2),
      frame(HeardRole::broken_answer, first(exception_of_2, 2)), frame(HeardRole::request, broadcast_write),
      frame(HeardRole::unplaced, answer_of_5), frame(HeardRole::garbled, {1, 2, 3}),
  };
  BusListening report;
  add_heard(listened, report);
  EXPECT_EQ(report.requests, (std::vector<RequestHeard>{{1, 4, 0, 5, 3}, {2, 4, 0, 5, 3}, {0, 6, {}, {}, 1}}));
  ASSERT_EQ(report.addresses.size(), 2U);
  const AddressHeard& one = report.addresses[0];
  EXPECT_EQ(one.address, 1);
  EXPECT_EQ(one.requests, 3);
  EXPECT_EQ(one.answers, 3);
  EXPECT_EQ(one.unanswered, 0);
  EXPECT_EQ(one.least, Micros(4000));
  EXPECT_EQ(one.median, Micros(5000));
  EXPECT_EQ(one.most, Micros(9000));
  const AddressHeard& two = report.addresses[1];
  EXPECT_EQ(two.address, 2);
  EXPECT_EQ(two.requests, 3);
  EXPECT_EQ(two.answers, 1);
  EXPECT_EQ(two.exception_codes, std::vector<int>{2});
  EXPECT_EQ(two.unanswered, 1);
  EXPECT_EQ(two.broken_answers, 1);
  EXPECT_EQ(report.unplaced_frames, 1);
  EXPECT_EQ(report.garbled_bytes, 3U);
}

TEST(Listening, OutcomeOfASetting) {
  const HeardFrame garbage = frame(HeardRole::garbled, {1, 2, 3});
  const HeardFrame request = frame(HeardRole::request, read_of_1);
  const HeardFrame lone_frame = frame(HeardRole::unplaced, answer_of_5);
  struct Row {
    const char* name;
    std::vector<HeardFrame> heard;
    SettingOutcome outcome;
  };
  for (const Row& row : {
           Row{"nothing", {}, SettingOutcome::silent},
           Row{"garbage", {garbage}, SettingOutcome::heard_garbage},
           Row{"a valid frame alone", {lone_frame}, SettingOutcome::answered},
           Row{"valid frames outnumbering garbage", {garbage, request, lone_frame}, SettingOutcome::answered},
           // At another speed bytes now and then form a frame whose CRC holds.
           Row{"a valid frame among garbage", {garbage, garbage, lone_frame, garbage, garbage},
               SettingOutcome::heard_garbage},
           // The bursts at either end may be frames cut by the listening.
           Row{"as many valid frames as garbage", {garbage, request, garbage, garbage, lone_frame, garbage},
               SettingOutcome::heard_garbage},
           Row{"valid frames between bursts cut at both ends", {garbage, request, garbage},
               SettingOutcome::answered},
           Row{"requests each followed by a broken answer",
               {request, frame(HeardRole::broken_answer, first(answer_of_1, 9)), request,
                frame(HeardRole::broken_answer, first(answer_of_1, 9))},
               SettingOutcome::answered},
           Row{"a request and its answer among garbage",
               {garbage, request, frame(HeardRole::answer, answer_of_1, 4000), garbage, garbage},
               SettingOutcome::answered},
       }) {
    Listened listened;
    listened.frames = row.heard;
    EXPECT_EQ(listening_outcome(listened), row.outcome) << row.name;
  }
}

// A master whose line, at each speed, brings the frames given, reported as
// they come; `at_finish` holds those placed after the last report, as
// RtuMaster::listen places the burst still open when the time is up.
class ScriptedLine final : public ModbusMaster {
 public:
  explicit ScriptedLine(std::map<int, std::vector<HeardFrame>> by_speed,
                        std::map<int, std::vector<HeardFrame>> at_finish = {})
      : by_speed_(std::move(by_speed)), at_finish_(std::move(at_finish)) {}
  std::unique_ptr<ModbusNode> open_node(const std::string&, int) override { throw std::logic_error("sends nothing"); }
  void close() override {}
  bool use_line_settings(const std::string&, const LineSettings& settings) override {
    settings_ = settings;
    return true;
  }
  Listened listen(const std::string&, milliseconds duration,
                  const std::function<bool(milliseconds, std::span<const HeardFrame>)>& go_on) override {
    Listened listened{settings_, {}, 0, duration};
    for (const HeardFrame& heard : by_speed_[settings_.baud]) {
      listened.frames.push_back(heard);
      if (go_on && !go_on(milliseconds(0), listened.frames)) return listened;
    }
    if (go_on) (void)go_on(duration, listened.frames);
    const std::vector<HeardFrame>& cut = at_finish_[settings_.baud];
    listened.frames.insert(listened.frames.end(), cut.begin(), cut.end());
    return listened;
  }

 private:
  std::map<int, std::vector<HeardFrame>> by_speed_;
  std::map<int, std::vector<HeardFrame>> at_finish_;
  LineSettings settings_;
};

TEST(Listening, SearchPassesOverAFrameThatGarbageFormedByChance) {
  const HeardFrame garbage = frame(HeardRole::garbled, {1, 2, 3});
  const HeardFrame by_chance = frame(HeardRole::unplaced, answer_of_5);
  const std::vector<HeardFrame> exchange = {frame(HeardRole::request, read_of_1),
                                            frame(HeardRole::answer, answer_of_1, 4000)};
  // The frame that held by chance comes first, or among the garbage.
  for (const std::vector<HeardFrame>& at_19200 :
       {std::vector<HeardFrame>{by_chance, garbage, garbage, garbage, garbage, garbage, garbage},
        std::vector<HeardFrame>{garbage, garbage, by_chance, garbage, garbage, garbage, garbage}}) {
    ScriptedLine line({{19200, at_19200}, {9600, exchange}});
    const BusListening heard = listen_to_bus("line", LineSettings{}, false, milliseconds(0), line, nullptr);
    ASSERT_TRUE(heard.settings);
    EXPECT_EQ(heard.settings->baud, 9600);
    EXPECT_TRUE(heard.certain);
    ASSERT_GE(heard.tried.size(), 2U);
    EXPECT_EQ(heard.tried[0].outcome, SettingOutcome::heard_garbage);
    EXPECT_EQ(heard.addresses.size(), 1U);
  }
}

TEST(Listening, GarbageDoesNotEndTheListeningWhereRequestsAndAnswersAreHeard) {
  const HeardFrame garbage = frame(HeardRole::garbled, {1, 2, 3});
  const HeardFrame request = frame(HeardRole::request, read_of_1);
  const HeardFrame answer = frame(HeardRole::answer, answer_of_1, 4000);
  // A node babbling beside the master's exchanges.
  ScriptedLine line({{19200, {request, answer, garbage, garbage, garbage, garbage, garbage, garbage, request, answer}}});
  const BusListening heard = listen_to_bus("line", LineSettings{}, false, milliseconds(1000), line, nullptr);
  ASSERT_TRUE(heard.settings);
  EXPECT_EQ(heard.settings->baud, 19200);
  ASSERT_EQ(heard.addresses.size(), 1U);
  EXPECT_EQ(heard.addresses[0].answers, 2);
  EXPECT_EQ(heard.garbled_bytes, 18U);
}

// Where the master's requests are heard, the line is heard, whatever else
// comes with them: answers broken every time (a node with a bad CRC), bytes
// of a frame cut by the opening of the port, at the settings given or found
// by the search.
TEST(Listening, RequestsHeardSettleTheLineWhateverComesBesideThem) {
  const HeardFrame cut = frame(HeardRole::garbled, first(read_of_1, 5));
  const HeardFrame request = frame(HeardRole::request, read_of_1);
  const HeardFrame broken = frame(HeardRole::broken_answer, first(answer_of_1, 9));
  struct Row {
    const char* name;
    std::vector<HeardFrame> heard;
  };
  for (const Row& row : {
           Row{"every answer broken", {request, broken, request, broken, request, broken}},
           Row{"every answer broken, the first request cut", {cut, request, broken, request, broken}},
           Row{"a request cut at the start, one whole", {cut, request}},
       }) {
    for (const bool given : {true, false}) {
      ScriptedLine line({{19200, row.heard}});
      const BusListening heard = listen_to_bus("line", LineSettings{}, given, milliseconds(1000), line, nullptr);
      EXPECT_TRUE(heard.settings) << row.name << (given ? " (given)" : " (searched)");
      if (!heard.settings || heard.addresses.empty()) continue;
      EXPECT_EQ(heard.settings->baud, 19200) << row.name;
      EXPECT_GE(heard.addresses[0].requests, 1) << row.name;
    }
  }
}

// The verdict on a setting must not hang on where the end of the listening
// falls: a slow master's request cut by it is no evidence against the line
// whose requests were heard whole.
TEST(Listening, ARequestCutByTheEndOfListeningDoesNotUndoTheLineHeard) {
  const HeardFrame request = frame(HeardRole::request, read_of_1);
  const HeardFrame cut = frame(HeardRole::garbled, first(read_of_1, 3));
  for (const bool given : {true, false}) {
    ScriptedLine line({{19200, {request}}}, {{19200, {cut}}});
    const BusListening heard = listen_to_bus("line", LineSettings{}, given, milliseconds(0), line, nullptr);
    EXPECT_TRUE(heard.settings) << (given ? "given" : "searched");
    if (!heard.settings) continue;
    EXPECT_EQ(heard.settings->baud, 19200);
    EXPECT_EQ(heard.tried.size(), 1U);
  }
}

// What the user asked for is what is listened to and reported: the search's
// time at the setting found counts in it. The requests come by address,
// whatever order the master polls in, broadcasts last.
TEST(Listening, ListensTheTimeAskedAndListsRequestsByAddress) {
  const Bytes read_of_5 = rtu::read_input_registers_request(5, 0, 5);
  const Bytes read_of_1_more = rtu::read_input_registers_request(1, 0, 2);
  const std::vector<HeardFrame> polling = {
      frame(HeardRole::request, read_of_5),      frame(HeardRole::answer, answer_of_5, 4000),
      frame(HeardRole::request, broadcast_write), frame(HeardRole::request, read_of_2),
      frame(HeardRole::request, read_of_1),      frame(HeardRole::answer, answer_of_1, 4000),
      frame(HeardRole::request, read_of_1_more), frame(HeardRole::request, read_of_5)};
  for (const bool given : {true, false}) {
    for (const milliseconds asked : {milliseconds(1000), milliseconds(8000), milliseconds(600000)}) {
      ScriptedLine line({{19200, polling}});
      const BusListening heard = listen_to_bus("line", LineSettings{}, given, asked, line, nullptr);
      ASSERT_TRUE(heard.settings);
      EXPECT_EQ(heard.listened, asked) << (given ? "given" : "searched");
      std::vector<std::pair<int, int>> requests;
      for (const RequestHeard& request : heard.requests) {
        requests.emplace_back(request.address, request.count.value_or(-1));
      }
      EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{1, 2}, {1, 5}, {2, 5}, {5, 5}, {0, -1}}));
      EXPECT_EQ(heard.requests[3].times, 2);
    }
  }
}

TEST(Listening, QuickTimeOutFollowsTheSpeed) {
  struct Row {
    int baud;
    long long timeout_ms;
    long long quick_ms;
  };
  // 3.5 characters of 11 bits (at least 1.75 ms) and 1 more, rounded up.
  for (const Row row : {Row{1200, 100, 42}, Row{9600, 100, 6}, Row{19200, 100, 3}, Row{115200, 100, 2},
                        Row{1200, 30, 30}}) {
    LineSettings line;
    line.baud = row.baud;
    line.response_timeout = milliseconds(row.timeout_ms);
    EXPECT_EQ(quick_response_timeout(line), milliseconds(row.quick_ms)) << row.baud;
  }
}

}  // namespace
}  // namespace boardscan
