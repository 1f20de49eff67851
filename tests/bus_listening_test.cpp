// A line in use heard without sending: the frames placed as requests and
// answers from rows of reads, what a listening makes of them per address,
// and the quick time-out of the search.

#include "rtu/bus_listener.h"
#include "rtu/line_timing.h"
#include "terminal/ansi_console.h"

#include <boardscan/bus_listening.h>
#include <boardscan/line_detection.h>
#include <boardscan/result_json.h>
#include <boardscan/result_text.h>
#include "scan/bus_listening.h"
#include "scan/line_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <optional>
#include <span>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace boardscan {
namespace {

using rtu::Bytes;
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

// A request to read `count` input registers from `first` on.
Bytes read_registers(int slave, int first, int count) {
  return rtu::frame(slave, modbus::read_request(modbus::read_input_registers, first, count));
}

const Bytes read_of_1 = read_registers(1, 0, 5);
const Bytes read_of_2 = read_registers(2, 0, 5);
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

// A frame as placed; an answer with the bounds of its time, or none.
struct Placed {
  HeardRole role;
  Bytes bytes;
  std::optional<std::pair<long long, long long>> answer_us{};  // least, most
  bool operator==(const Placed&) const = default;
};

void PrintTo(const Placed& placed, std::ostream* os) {
  *os << static_cast<int>(placed.role) << " " << placed.bytes.size() << " bytes";
  if (placed.answer_us) *os << " " << placed.answer_us->first << " to " << placed.answer_us->second << " us";
}

// A read of the port: `since`, a moment its bytes came after.
struct Read {
  Micros at;
  Bytes bytes;
  Micros since = rtu::ByteStream::unbounded;
};

struct Case {
  const char* name;
  std::vector<Read> heard;  // microseconds from the start of listening
  std::vector<Placed> placed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Placing : public ::testing::TestWithParam<Case> {};

TEST_P(Placing, FramesAsARequestAndItsAnswer) {
  rtu::BusListener listener(at_9600());
  for (const Read& read : GetParam().heard) listener.heard(read.at, read.bytes, read.since);
  listener.finish();
  std::vector<Placed> placed;
  for (const HeardFrame& frame : listener.frames()) {
    placed.push_back({frame.role, frame.bytes});
    if (frame.answer_time_bounded) placed.back().answer_us = {frame.answer_time_least.count(), frame.answer_time.count()};
  }
  EXPECT_EQ(placed, GetParam().placed);
}

using Bounds = std::pair<long long, long long>;
const Bytes read_of_1_high = read_registers(1, 0x0300, 5);  // also an answer's form

// An answer's time runs from the request's last character to its own first,
// less that character (1042 us): from the earliest its first byte can have
// come less the latest of the request's last, to the latest less the
// earliest. A look that found nothing bounds a byte from below, so does
// the start of a read before it that took all that was waiting.
INSTANTIATE_TEST_SUITE_P(
    Rows, Placing,
    ::testing::Values(
        // Looked at 0 and 9 ms: the request's last byte came within 0 to
        // 8 ms, the answer's first within 9 to 13 ms.
        Case{"request_and_answer",
             {{Micros(0), {}}, {Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(13000), answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, Bounds{0, 11958}}}},
        Case{"read_on_closely",
             {{Micros(0), {}},
              {Micros(8000), read_of_1, Micros(7000)},
              {Micros(12000), {}},
              {Micros(13000), answer_of_1, Micros(12500)}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, Bounds{3458, 4958}}}},
        // Nothing bounds the request's bytes from below: no time at all, never 0.
        Case{"answer_in_a_later_burst",
             {{Micros(8000), read_of_1}, {Micros(40000), {}}, {Micros(90000), answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1}}},
        Case{"answer_in_chunks",
             {{Micros(0), {}}, {Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(13000), first(answer_of_1, 6)},
              {Micros(14000), {}}, {Micros(25000), Bytes(answer_of_1.begin() + 6, answer_of_1.end())}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, Bounds{0, 11958}}}},
        Case{"one_read_holds_both",
             {{Micros(30000), read_of_1 + answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1}}},
        Case{"one_read_after_a_look_holds_both",
             {{Micros(10000), {}}, {Micros(30000), read_of_1 + answer_of_1}},
             {{HeardRole::request, read_of_1}, {HeardRole::answer, answer_of_1, Bounds{0, 18958}}}},
        Case{"exception_answers",
             {{Micros(0), {}}, {Micros(8000), read_of_2}, {Micros(9000), {}}, {Micros(15000), exception_of_2}},
             {{HeardRole::request, read_of_2}, {HeardRole::answer, exception_of_2, Bounds{0, 13958}}}},
        Case{"unanswered_then_the_next",
             {{Micros(8000), read_of_2}, {Micros(100000), {}}, {Micros(108000), read_of_1}, {Micros(109000), {}},
              {Micros(113000), answer_of_1}},
             {{HeardRole::request, read_of_2}, {HeardRole::request, read_of_1},
              {HeardRole::answer, answer_of_1, Bounds{0, 11958}}}},
        // Master B asks node 2 between master A's request to node 1 and its
        // answer: each answer is its own request's.
        Case{"interleaved_masters",
             {{Micros(0), {}}, {Micros(8000), read_of_1}, {Micros(9000), {}}, {Micros(12000), read_of_2},
              {Micros(13000), {}}, {Micros(17000), answer_of_1}, {Micros(18000), {}}, {Micros(22000), exception_of_2}},
             {{HeardRole::request, read_of_1}, {HeardRole::request, read_of_2},
              {HeardRole::answer, answer_of_1, Bounds{3958, 15958}},
              {HeardRole::answer, exception_of_2, Bounds{4958, 11958}}}},
        // Asked again without an answer: a request again, though its bytes
        // have an answer's form too.
        Case{"a_repeated_request_is_no_answer",
             {{Micros(0), {}}, {Micros(8000), read_of_1_high}, {Micros(100000), {}}, {Micros(108000), read_of_1_high}},
             {{HeardRole::request, read_of_1_high}, {HeardRole::request, read_of_1_high}}},
        // A frame whose CRC holds by chance, asking registers 65535 to 65539
        // (no master can build it as a request).
        Case{"registers_past_65535_are_no_request",
             {{Micros(0), {}}, {Micros(8000), with_crc({1, 4, 0xff, 0xff, 0, 5})}, {Micros(9000), {}}},
             {{HeardRole::unplaced, with_crc({1, 4, 0xff, 0xff, 0, 5})}}},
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

// A line that never falls quiet (a flooded port whose reads always find
// bytes waiting, so no silence is ever proven): the frames are placed and
// handed on as they come, what the listener holds stays a few frames long
// however long the flood, and the frames are those of each burst split at
// once, bursts ending where a stream has taken as many bytes as it keeps.
TEST(Listening, ALineThatNeverFallsQuietIsPlacedAsItGoes) {
  Bytes flood;
  std::uint32_t noise = 4321;
  while (flood.size() < rtu::ByteStream::kept_bytes * 3 / 2) {
    noise = noise * 1103515245U + 12345U;
    const int slave = 1 + static_cast<int>(noise >> 16) % 16;
    flood = flood + read_registers(slave, 0, 5) +
            (slave % 5 == 0 ? with_crc({static_cast<std::uint8_t>(slave), 0x84, 2}) : answer_of(slave, {1, 2, 3, 4, 5}));
    // Now and then bytes that form no frame.
    for (std::uint32_t count = (noise >> 8) % 64 < 8 ? (noise >> 4) % 100 : 0; count > 0; --count) {
      flood.push_back(static_cast<std::uint8_t>(noise >> (count % 24)));
    }
  }
  // What the listener did before it split as it goes: each burst split whole.
  std::vector<std::pair<Bytes, bool>> whole;
  rtu::ByteStream burst;
  std::size_t not_kept = 0;
  const auto split_burst = [&] {
    rtu::Listening listening;
    listening.frame_gap = rtu::frame_gap(at_9600());
    listening.byte_gap = rtu::byte_gap(at_9600());
    for (const rtu::Frame& split : rtu::split_frames(burst, listening)) whole.emplace_back(split.bytes, rtu::valid_frame(split));
    not_kept += burst.bytes_not_kept();
    burst = rtu::ByteStream();
  };
  rtu::BusListener listener(at_9600());
  std::vector<std::pair<Bytes, bool>> placed;
  std::size_t heard = 0;
  std::size_t held_most = 0;
  Micros now{0};
  for (std::size_t at = 0; at < flood.size(); at += 500) {
    const auto read = std::span(flood).subspan(at, std::min<std::size_t>(500, flood.size() - at));
    now += Micros(100);
    listener.heard(now, read);
    burst.heard(now, read);
    if (burst.size() >= rtu::ByteStream::kept_bytes) split_burst();
    heard += read.size();
    for (const HeardFrame& frame : listener.take_frames()) {
      placed.emplace_back(frame.bytes, frame.role != HeardRole::garbled && frame.role != HeardRole::broken_answer);
      heard -= frame.bytes.size();
    }
    held_most = std::max(held_most, heard - std::min(heard, listener.bytes_not_kept()));
  }
  listener.finish();
  split_burst();
  for (const HeardFrame& frame : listener.take_frames()) {
    placed.emplace_back(frame.bytes, frame.role != HeardRole::garbled && frame.role != HeardRole::broken_answer);
  }
  EXPECT_LE(held_most, 8 * rtu::frame_lookahead);
  EXPECT_GT(not_kept, 0U);
  EXPECT_EQ(listener.bytes_not_kept(), not_kept);
  EXPECT_EQ(placed.size(), whole.size());
  EXPECT_TRUE(placed == whole);
}

// Whether a frame begins at a byte is told by the bytes up to
// frame_lookahead after it: no form of a request or an answer is longer.
TEST(Listening, NoFrameIsLongerThanTheSplitLooksAhead) {
  for (int function = 0; function < 256; ++function) {
    for (const std::uint8_t fill : {0x00, 0x7f, 0xff}) {
      Bytes pdu(modbus::longest_pdu + 16, fill);
      pdu[0] = static_cast<std::uint8_t>(function);
      for (const auto length : {modbus::request_length(pdu), modbus::answer_length(pdu)}) {
        EXPECT_LE(1 + length.value_or(0) + 2, rtu::frame_lookahead) << "function " << function;
      }
    }
  }
}

HeardFrame frame(HeardRole role, const Bytes& bytes, long long answer_us = 0) {
  return {Micros(0), bytes, role, Micros(answer_us), Micros(answer_us), role == HeardRole::answer};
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
  EXPECT_EQ(report.requests, (std::vector<RequestHeard>{{1, 4, 0, 5, 3, false}, {2, 4, 0, 5, 3, false},
                                                        {0, 6, {}, {}, 1, false}}));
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
  EXPECT_EQ(two.exceptions, (std::map<int, int>{{2, 1}}));
  EXPECT_EQ(two.unanswered, 1);
  EXPECT_EQ(two.broken_answers, 1);
  EXPECT_EQ(report.unplaced_frames, 1);
  EXPECT_EQ(report.garbled_bytes, 3U);
}

// The last frame heard may be a whole answer that the end of the listening
// cut short: a broken answer counts only once another frame follows it, so
// that a node is not taken for faulty by when the listening ended.
TEST(Listening, ABrokenAnswerCutByTheEndOfListeningIsNoFault) {
  const HeardFrame request = frame(HeardRole::request, read_of_1);
  const HeardFrame broken = frame(HeardRole::broken_answer, first(answer_of_1, 9));
  const HeardFrame answer = frame(HeardRole::answer, answer_of_1, 4000);
  struct Row {
    const char* name;
    std::vector<HeardFrame> heard;
    int broken_answers;
  };
  for (const Row& row : {Row{"last", {request, answer, request, broken}, 0},
                         Row{"followed by a request", {request, broken, request, answer}, 1},
                         Row{"both", {request, broken, request, broken}, 1}}) {
    Listened listened;
    listened.frames = row.heard;
    BusListening report;
    add_heard(listened, report);
    ASSERT_EQ(report.addresses.size(), 1U) << row.name;
    EXPECT_EQ(report.addresses[0].broken_answers, row.broken_answers) << row.name;
  }
}

// An hour of a line keeps what a few seconds do: requests whose runs hold
// by chance (noise) are kept apart only for the first runs of each address
// and function, and the answers' times only as the distinct values shown.
TEST(Listening, WhatIsKeptGrowsWithAddressesAndFunctionsNotFrames) {
  ListeningSummary summary(at_9600());
  std::vector<HeardFrame> frames;
  std::uint32_t noise = 12345;
  const auto next = [&] { return noise = noise * 1103515245U + 12345U; };
  for (int round = 0; round < 40; ++round) {
    frames.clear();
    for (int i = 0; i < 5000; ++i) {
      const int address = static_cast<int>(next() >> 8) % 248;
      const int register_first = static_cast<int>(next() >> 8) % 60000;
      frames.push_back(frame(HeardRole::request, read_registers(address, register_first, 1 + i % 100)));
      frames.push_back(frame(HeardRole::answer, with_crc({static_cast<std::uint8_t>(address), 0x84, 2}),
                             1000 + static_cast<long long>(next() >> 8) % 5000));
    }
    summary.add(frames);
  }
  BusListening report;
  summary.add_to(report);
  EXPECT_LE(report.requests.size(), 248U * (distinct_runs_kept + 1));
  int requests = 0;
  for (const RequestHeard& request : report.requests) requests += request.times;
  EXPECT_EQ(requests, 200000);
  int exceptions = 0;
  for (const AddressHeard& address : report.addresses) {
    ASSERT_EQ(address.exceptions.size(), 1U);
    exceptions += address.exceptions.at(2);
    EXPECT_LE(address.least, address.median);
    EXPECT_LE(address.median, address.most);
  }
  EXPECT_EQ(exceptions, 200000);
}

// Each answer time counts rounded up to its step in the report: a tenth of
// a millisecond, a millisecond past 100 ms, a tenth of a second past 10 s.
TEST(Listening, AnswerTimesCountInTheStepsShown) {
  struct Row {
    std::vector<long long> us;
    long long least, median, most;
  };
  const std::vector<Row> rows = {
      {{1, 100, 101}, 100, 100, 200},
      {{100, 200, 300, 400}, 100, 300, 400},
      {{99999, 100000, 100001}, 100000, 100000, 101000},
      {{9999999, 10000000, 10000001}, 10000000, 10000000, 10100000},
      {{0, 5000000, 5000000, 3600000000}, 0, 5000000, 3600000000},
  };
  for (const Row& row : rows) {
    Listened listened;
    listened.settings = at_9600();
    for (const long long us : row.us) {
      listened.frames.push_back(frame(HeardRole::request, read_of_1));
      listened.frames.push_back(frame(HeardRole::answer, answer_of_1, us));
    }
    BusListening report;
    add_heard(listened, report);
    ASSERT_EQ(report.addresses.size(), 1U);
    const AddressHeard& address = report.addresses[0];
    EXPECT_EQ(address.timed_answers, static_cast<int>(row.us.size()));
    EXPECT_EQ(address.least.count(), row.least) << row.us.back();
    EXPECT_EQ(address.median.count(), row.median) << row.us.back();
    EXPECT_EQ(address.most.count(), row.most) << row.us.back();
  }
}

// Exceptions counted by code; times the reads bound no closer shown as
// bounds, answers they do not bound at all counted apart; the other runs
// of a request as one line.
TEST(Listening, ReportShowsExceptionsByCodeAndTimesAsTheReadsBoundThem) {
  Listened listened;
  listened.settings = at_9600();
  for (int i = 0; i < 37; ++i) {
    listened.frames.push_back(frame(HeardRole::request, read_of_2));
    listened.frames.push_back(frame(HeardRole::answer, exception_of_2, 4000));
  }
  listened.frames.push_back(frame(HeardRole::request, read_of_2));
  listened.frames.push_back(frame(HeardRole::answer, with_crc({2, 0x84, 4}), 4200));
  HeardFrame loose = frame(HeardRole::answer, answer_of_1, 9000);
  loose.answer_time_least = Micros(1000);
  HeardFrame untimed = frame(HeardRole::answer, answer_of_1);
  untimed.answer_time_bounded = false;
  // Bytes read amid a flood, the last look that found the line quiet long
  // before: a bound of 20 s is no time of the node's.
  HeardFrame unbounded_in_effect = frame(HeardRole::answer, answer_of_1, 20000000);
  unbounded_in_effect.answer_time_least = Micros(2000);
  listened.frames.insert(listened.frames.end(),
                         {frame(HeardRole::request, read_of_1), loose, frame(HeardRole::request, read_of_1), untimed,
                          frame(HeardRole::request, read_of_1), unbounded_in_effect});
  for (int first_register = 0; first_register < distinct_runs_kept + 3; ++first_register) {
    listened.frames.push_back(frame(HeardRole::request, read_registers(9, first_register, 1)));
  }
  BusListening report;
  report.settings = at_9600();
  report.settings_given = true;
  add_heard(listened, report);
  std::ostringstream out;
  AnsiConsole console(out, false);
  print_listening(report, console);
  const std::string text = out.str();
  EXPECT_NE(text.find("Address 2: 38 requests, 38 answers in 4.0 ms least, 4.0 ms median, 4.2 ms most; "
                      "38 exceptions (code 2: 37, code 4: 1)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Address 1: 3 requests, 3 answers (2 untimed) in <= 9.0 ms least, <= 9.0 ms median, "
                      "<= 9.0 ms most\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Request to address 9: function 4, other registers, heard 3 times\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Request to address 9: function 4, registers 3, heard 1 time\n"), std::string::npos) << text;
  const std::string json = json_listening_report({"test", "line", "", report});
  EXPECT_NE(json.find(R"("code": 2,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("count": 37)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("exact": false)"), std::string::npos) << json;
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
    // go_on hears each frame once; what it did not hear is returned.
    Listened listened{settings_, {}, 0, duration};
    for (const HeardFrame& heard : by_speed_[settings_.baud]) {
      listened.frames.push_back(heard);
      if (go_on && !go_on(milliseconds(0), std::exchange(listened.frames, {}))) return listened;
    }
    if (go_on) (void)go_on(duration, std::exchange(listened.frames, {}));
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
  const Bytes read_of_5 = read_registers(5, 0, 5);
  const Bytes read_of_1_more = read_registers(1, 0, 2);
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
