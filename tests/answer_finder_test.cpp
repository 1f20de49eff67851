// The master's framing, as tables of byte streams: what a shared RS485 line
// may carry after a request, and what the master makes of it.

#include "modbus/identification_answer.h"
#include "modbus/modbus_link.h"
#include "rtu/answer_finder.h"
#include "rtu/line_timing.h"

#include "serial/line_speeds.h"

#include <gtest/gtest.h>

#include <optional>

namespace boardscan::rtu {
namespace {

using std::chrono::milliseconds;

Bytes read_input_registers_request(int slave, int first, int count) {
  return frame(slave, modbus::read_request(modbus::read_input_registers, first, count));
}

// What the master makes of an exchange: the finder's verdict, or else its
// answer as the Modbus layer reads it (an exception to a request the node
// may refuse shown by its text).
struct Outcome {
  std::vector<std::uint16_t> registers;
  Bytes data;
  std::optional<FailureKind> kind;
  std::string failure;
};

Outcome outcome_of(const Reading& reading, const Bytes& asked) {
  if (reading.verdict) return {{}, {}, reading.verdict->kind, reading.failure};
  try {
    if (asked.at(1) == modbus::read_input_registers) {
      return {modbus::registers_answered(pdu_of(asked), reading.answer), {}, {}, ""};
    }
    NodeAnswer node = modbus::node_answer(pdu_of(asked), reading.answer);
    if (node.exception_code != 0) return {{}, {}, FailureKind::exception, modbus::exception_text(node.exception_code)};
    return {{}, std::move(node.data), {}, ""};
  } catch (const CommunicationFailure& failure) {
    return {{}, {}, failure.kind(), failure.what()};
  }
}

// Times in the tables count from the request's end on the wire, and from
// the beginning of a byte. A row is what the master's reads gave: bytes at
// the moment a read returned them, or a look that found nothing waiting.
const ExchangeTiming timing{Micros(0), milliseconds(100), Micros(0), milliseconds(20), Micros(1750)};
const Bytes request = read_input_registers_request(3, 0, 5);  // 03 04 00 00 00 05 CRC
const std::set<Bytes> sent_to_1_and_2 = {read_input_registers_request(1, 0, 5), read_input_registers_request(2, 0, 5)};

Bytes answer_of(int slave, const std::vector<std::uint16_t>& values) {
  Bytes frame = {static_cast<std::uint8_t>(slave), 4, static_cast<std::uint8_t>(2 * values.size())};
  for (const std::uint16_t value : values) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xff));
  }
  return with_crc(frame);
}

const Bytes answer = answer_of(3, {1, 2, 3, 4, 5});
const Bytes late_answer_of_1 = answer_of(1, {1, 0, 8, 8, 8});
const Bytes other_masters_read = with_crc({7, 3, 0, 0, 0, 1});
const Bytes slave_7s_answer = with_crc({7, 3, 2, 0, 42});
const Bytes broadcast_write = with_crc({0, 16, 0, 0, 0, 1, 2, 0, 1});
const Bytes answer_to_function_3 = with_crc({3, 3, 2, 0, 7});
const Bytes other_masters_read_of_3 = with_crc({3, 4, 0, 10, 0, 5});
const Bytes other_masters_read_of_1 = with_crc({1, 4, 0, 10, 0, 5});

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes first(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)); }
Bytes from(const Bytes& bytes, std::size_t start) { return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()); }

Bytes with_bad_crc(Bytes frame) {
  frame.back() ^= 0xff;
  return frame;
}

struct Case {
  const char* name;
  std::vector<Heard> heard;  // times in microseconds after the request
  std::vector<std::uint16_t> registers;
  std::string failure;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Heard at_ms(int ms, Bytes bytes) { return {milliseconds(ms), std::move(bytes)}; }
// The master looked at `ms` and found nothing waiting.
Heard quiet_ms(int ms) { return {milliseconds(ms), {}}; }

// The first `count` bytes of `bytes`, one every `step_ms` from `start_ms`.
std::vector<Heard> dripping(const Bytes& bytes, std::size_t count, int start_ms, int step_ms) {
  std::vector<Heard> heard;
  for (std::size_t i = 0; i < count; ++i) heard.push_back(at_ms(start_ms + static_cast<int>(i) * step_ms, {bytes[i]}));
  return heard;
}

const std::vector<std::uint16_t> values = {1, 2, 3, 4, 5};
const std::string nothing = "no answer within 100 ms";
const std::string garbled = "garbled answer (CRC error): check the baud rate, wiring and termination";
const std::string broke_off = "answer broke off mid-frame: check the wiring and termination";

class Exchange : public ::testing::TestWithParam<Case> {};

TEST_P(Exchange, FindsTheAnswerOrNamesWhatWasHeard) {
  AnswerFinder finder(request, sent_to_1_and_2, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  finder.heard(milliseconds(1000), {});
  EXPECT_EQ(finder.listen_until(), std::nullopt);
  const Outcome outcome = outcome_of(finder.reading(), request);
  EXPECT_EQ(outcome.registers, GetParam().registers);
  EXPECT_EQ(outcome.failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Exchange,
    ::testing::Values(
        Case{"answer", {at_ms(5, answer)}, values, ""},
        Case{"answer_in_usb_chunks", {at_ms(5, first(answer, 4)), at_ms(21, from(answer, 4))}, values, ""},
        Case{"echo_then_answer", {at_ms(1, request), at_ms(6, answer)}, values, ""},
        Case{"echo_and_answer_in_one_read", {at_ms(6, request + answer)}, values, ""},
        Case{"echo_alone_is_no_answer", {at_ms(1, request)}, {}, nothing},
        Case{"other_masters_exchange_first", {at_ms(3, other_masters_read + slave_7s_answer + answer)}, values, ""},
        Case{"broadcast_first", {at_ms(3, broadcast_write), at_ms(9, answer)}, values, ""},
        Case{"stray_byte_first", {at_ms(3, Bytes{0xff} + answer)}, values, ""},
        Case{"stray_byte_that_looks_like_the_address", {at_ms(3, Bytes{3} + answer)}, values, ""},
        Case{"echo_traffic_and_glitch", {at_ms(1, request + other_masters_read + Bytes{0x5a}), at_ms(9, answer)},
             values, ""},
        Case{"another_master_asking_the_same_slave_first",
             {at_ms(3, with_crc({3, 4, 0, 10, 0, 1}) + with_crc({3, 4, 2, 0, 99})), at_ms(12, answer)}, values, ""},
        Case{"exception", {at_ms(5, with_crc({3, 0x84, 2}))}, {}, "node refused the request: exception 2, illegal data address"},
        Case{"fewer_registers", {at_ms(5, answer_of(3, {1, 2, 3, 4}))}, {}, "answer holds 4 registers instead of 5"},
        Case{"one_register", {at_ms(5, answer_of(3, {1}))}, {}, "answer holds 1 register instead of 5"},
        Case{"odd_byte_count", {at_ms(5, with_crc({3, 4, 1, 7}))}, {}, "malformed answer: an odd byte count of 1"},
        Case{"bad_crc", {at_ms(5, with_bad_crc(answer))}, {}, garbled},
        Case{"cut_short", {at_ms(5, first(answer, 7))}, {}, broke_off},
        Case{"cut_after_two_bytes", {at_ms(5, first(answer, 2))}, {}, broke_off},
        Case{"garbage", {at_ms(5, Bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc})}, {}, garbled},
        Case{"stray_byte_alone", {at_ms(5, Bytes{0xff})}, {}, nothing},
        Case{"stray_byte_then_echo", {at_ms(1, Bytes{0} + request)}, {}, nothing},
        Case{"answer_begun_after_the_time_out", {quiet_ms(100), at_ms(101, first(answer, 5))}, {},
             nothing + "; late answer from address 3: it answers, but after the time-out"},
        Case{"first_byte_of_an_answer_after_the_time_out", {quiet_ms(100), at_ms(101, first(answer, 1))}, {},
             nothing + "; late answer from address 3: it answers, but after the time-out"},
        Case{"whole_answer_late_after_a_look_at_the_time_out", {quiet_ms(100), at_ms(150, answer)}, {},
             nothing + "; late answer from address 3: it answers, but after the time-out"},
        Case{"whole_answer_late_while_another_frame_was_heard_to_its_end",
             {at_ms(99, first(broadcast_write, 3)), quiet_ms(100), at_ms(101, from(broadcast_write, 3) + answer)}, {},
             nothing + "; late answer from address 3: it answers, but after the time-out; another master is on the "
                       "line (heard a broadcast)"},
        Case{"late_answer_of_an_address_asked_before", {at_ms(30, late_answer_of_1)}, {},
             nothing + "; late answer from address 1: it answers, but after the time-out"},
        Case{"answer_of_an_address_not_asked", {at_ms(30, answer_of(9, values))}, {},
             nothing + "; heard frames from address 9 instead"},
        Case{"other_master_only", {at_ms(3, other_masters_read + slave_7s_answer)}, {},
             nothing + "; another master is on the line (heard its requests to address 7)"},
        Case{"broadcast_only", {at_ms(3, broadcast_write)}, {}, nothing + "; another master is on the line (heard a broadcast)"},
        Case{"late_answers_of_two", {at_ms(3, late_answer_of_1), at_ms(40, answer_of(2, values))}, {},
             nothing + "; late answers from addresses 1, 2: they answer, but after the time-out"},
        Case{"late_answer_of_an_address_asked_before_cut_off", {at_ms(3, first(late_answer_of_1, 9))}, {},
             nothing + "; late answer from address 1: it answers, but after the time-out"},
        Case{"late_answer_cut_off_after_two_bytes", {at_ms(3, first(late_answer_of_1, 2))}, {},
             nothing + "; late answer from address 1: it answers, but after the time-out"},
        Case{"late_answer_with_a_bad_crc", {at_ms(3, with_bad_crc(late_answer_of_1))}, {},
             nothing + "; late answer from address 1: it answers, but after the time-out"},
        Case{"late_answer_cut_off_then_the_answer", {at_ms(3, first(late_answer_of_1, 9)), at_ms(30, answer)}, values,
             ""},
        // A port that has not shown that it echoes: a copy of a request sent
        // before is another master's, sent with the very same bytes.
        Case{"copy_of_an_earlier_request", {at_ms(2, read_input_registers_request(2, 0, 5))}, {},
             nothing + "; another master is on the line (heard its requests to address 2)"},
        Case{"late_echo_then_echo_and_answer",
             {at_ms(1, read_input_registers_request(2, 0, 5) + request), at_ms(8, answer)}, values, ""},
        Case{"answer_to_another_function", {at_ms(5, answer_to_function_3)}, {},
             nothing + "; heard its answer to function 3 instead"},
        Case{"exception_to_another_function", {at_ms(5, with_crc({3, 0x83, 2}))}, {},
             nothing + "; heard its answer to function 3 instead"},
        Case{"other_master_asking_the_same_slave_only", {at_ms(3, other_masters_read_of_3 + answer_of(3, {9, 9, 9, 9, 9}))},
             {}, nothing + "; another master is on the line (heard its requests to address 3)"},
        Case{"other_master_asking_an_address_asked_before", {at_ms(3, other_masters_read_of_1 + late_answer_of_1)}, {},
             nothing + "; another master is on the line (heard its requests to address 1)"},
        Case{"other_master_asking_another_function_of_the_same_slave",
             {at_ms(3, with_crc({3, 3, 0, 0, 0, 1}) + answer_to_function_3)}, {},
             nothing + "; another master is on the line (heard its requests to address 3)"},
        Case{"answer_dripping_a_byte_every_15_ms", dripping(answer, answer.size(), 5, 15), values, ""},
        Case{"answer_dripping_then_broken_off", dripping(answer, 9, 5, 15), {}, broke_off},
        Case{"another_count_at_a_slow_speed", dripping(answer_of(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 25, 30, 9), {},
             "answer holds 10 registers instead of 5"},
        // A master that was held up (a busy computer, a frozen process) finds
        // bytes waiting in one read, long after they came: nothing it saw says
        // they came late, nor that the line fell silent among them.
        Case{"whole_answer_found_by_a_master_held_up_past_the_time_out", {at_ms(400, answer)}, values, ""},
        Case{"echo_and_answer_found_by_a_master_held_up", {at_ms(400, request + answer)}, values, ""},
        Case{"rest_of_the_answer_found_300_ms_later", {at_ms(40, first(answer, 3)), at_ms(340, from(answer, 3))},
             values, ""},
        Case{"rest_found_after_a_look_inside_the_byte_gap",
             {at_ms(40, first(answer, 3)), quiet_ms(45), at_ms(345, from(answer, 3))}, values, ""},
        Case{"another_masters_broadcast_across_the_time_out_then_the_answer",
             {at_ms(95, first(broadcast_write, 5)), at_ms(105, from(broadcast_write, 5) + answer)}, values, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The kind a script reads in the JSON report: the asked node's own trouble
// first, then its own late answer, then other traffic.
struct KindCase {
  const char* name;
  std::vector<Heard> heard;
  FailureKind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class Verdict : public ::testing::TestWithParam<KindCase> {};

TEST_P(Verdict, NamesTheKindOfFailure) {
  AnswerFinder finder(request, sent_to_1_and_2, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  const Reading reading = finder.reading();
  const Outcome outcome = outcome_of(reading, request);
  EXPECT_EQ(outcome.kind, GetParam().kind);
  if (reading.verdict) {
    EXPECT_EQ(reading.failure, describe(*reading.verdict));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Verdict,
    ::testing::Values(
        KindCase{"silence", {}, FailureKind::no_answer},
        KindCase{"echo_alone", {at_ms(1, request)}, FailureKind::no_answer},
        KindCase{"stray_byte", {at_ms(5, Bytes{0xff})}, FailureKind::no_answer},
        KindCase{"exception", {at_ms(5, with_crc({3, 0x84, 2}))}, FailureKind::exception},
        KindCase{"bad_crc", {at_ms(5, with_bad_crc(answer))}, FailureKind::garbled},
        KindCase{"cut_short", {at_ms(5, first(answer, 7))}, FailureKind::broke_off},
        KindCase{"cut_short_beside_a_late_answer", {at_ms(3, late_answer_of_1), at_ms(40, first(answer, 7))},
                 FailureKind::broke_off},
        KindCase{"fewer_registers", {at_ms(5, answer_of(3, {1, 2, 3, 4}))}, FailureKind::wrong_count},
        KindCase{"odd_byte_count", {at_ms(5, with_crc({3, 4, 1, 7}))}, FailureKind::wrong_count},
        KindCase{"late_answer", {quiet_ms(100), at_ms(101, first(answer, 5))}, FailureKind::late_answer},
        // Another node's late answer is that node's failure, named in the text:
        // the address asked keeps what it did itself.
        KindCase{"late_answer_of_an_address_asked_before", {at_ms(30, late_answer_of_1)}, FailureKind::no_answer},
        KindCase{"late_answer_of_another_beside_another_master", {at_ms(3, other_masters_read + late_answer_of_1)},
                 FailureKind::other_traffic},
        KindCase{"other_master", {at_ms(3, other_masters_read + slave_7s_answer)}, FailureKind::other_traffic},
        KindCase{"broadcast", {at_ms(3, broadcast_write)}, FailureKind::other_traffic},
        KindCase{"answer_of_an_address_not_asked", {at_ms(30, answer_of(9, values))}, FailureKind::other_traffic},
        KindCase{"answer_to_another_function", {at_ms(5, answer_to_function_3)}, FailureKind::other_traffic}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Verdict, NoneWhenTheRegistersWereRead) {
  AnswerFinder finder(request, {}, timing);
  finder.heard(milliseconds(5), answer);
  EXPECT_FALSE(finder.reading().verdict.has_value());
}

TEST(ExchangeFrames, SayWhatEachStretchOfTheLineWas) {
  AnswerFinder finder(request, {read_input_registers_request(1, 0, 5)}, timing);
  const Bytes line = request + other_masters_read + slave_7s_answer + Bytes{0xff} + late_answer_of_1 + answer;
  finder.heard(milliseconds(4), first(line, 10));
  finder.heard(milliseconds(9), from(line, 10));
  ASSERT_TRUE(finder.answered());
  std::vector<std::pair<FrameRole, Bytes>> frames;
  for (const Frame& frame : finder.frames()) frames.emplace_back(frame.role, frame.bytes);
  const std::vector<std::pair<FrameRole, Bytes>> expected = {
      {FrameRole::request, request},           {FrameRole::echo, request},
      {FrameRole::other_master, other_masters_read}, {FrameRole::other_master, slave_7s_answer},
      {FrameRole::stray, {0xff}},              {FrameRole::late_answer, late_answer_of_1},
      {FrameRole::answer, answer}};
  EXPECT_EQ(frames, expected);
}

TEST(ExchangeFrames, NameLateEchoesLateAnswersAndOtherFunctions) {
  const Bytes echo_of_2 = read_input_registers_request(2, 0, 5);
  // A port that echoes, whose echo of the request to 2 was not heard yet.
  AnswerFinder finder(request, sent_to_1_and_2, timing, {true, {echo_of_2}, {}});
  const Bytes cut_answer_of_2 = first(answer_of(2, values), 9);
  finder.heard(milliseconds(2), echo_of_2 + request + cut_answer_of_2);
  finder.heard(milliseconds(30), answer_to_function_3 + other_masters_read_of_1 + late_answer_of_1);
  std::vector<std::pair<FrameRole, Bytes>> frames;
  for (const Frame& frame : finder.frames()) frames.emplace_back(frame.role, frame.bytes);
  const std::vector<std::pair<FrameRole, Bytes>> expected = {
      {FrameRole::request, request},           {FrameRole::echo, echo_of_2},
      {FrameRole::echo, request},              {FrameRole::late_answer, cut_answer_of_2},
      {FrameRole::other_function, answer_to_function_3}, {FrameRole::other_master, other_masters_read_of_1},
      {FrameRole::other_master, late_answer_of_1}};
  EXPECT_EQ(frames, expected);
}

// A line shared with the plant's own master, which polls the very nodes a
// scan reads with the very same bytes: a copy of a request of ours is an
// echo only where its timing fits one (it may have begun within 20 ms of the
// request's end) or the port has shown that it echoes, and only once;
// otherwise it is another master's request, and the answer after it that
// master's.
struct SharedLineCase {
  const char* name;
  HeardBefore before;
  std::vector<Heard> heard;
  std::vector<std::uint16_t> registers;
  std::string failure;
};

void PrintTo(const SharedLineCase& c, std::ostream* os) { *os << c.name; }

class SharedLine : public ::testing::TestWithParam<SharedLineCase> {};

const Bytes request_to_1 = read_input_registers_request(1, 0, 5);
const Bytes request_to_2 = read_input_registers_request(2, 0, 5);
const Bytes plants_answer_of_3 = answer_of(3, {9, 9, 9, 9, 9});
const HeardBefore no_echo_shown{};
const HeardBefore echoes{true, {}, {}};
const std::string plant_asked_1 = nothing + "; another master is on the line (heard its requests to address 1)";
const std::string plant_asked_3 = nothing + "; another master is on the line (heard its requests to address 3)";

TEST_P(SharedLine, TellsAnEchoFromAnotherMastersCopy) {
  AnswerFinder finder(request, sent_to_1_and_2, timing, GetParam().before);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  finder.heard(milliseconds(1000), {});
  const Outcome outcome = outcome_of(finder.reading(), request);
  EXPECT_EQ(outcome.registers, GetParam().registers);
  EXPECT_EQ(outcome.failure, GetParam().failure);
  // No address is blamed on a late answer.
  if (GetParam().failure.find("late") == std::string::npos) {
    for (const Frame& frame : finder.frames()) EXPECT_NE(frame.role, FrameRole::late_answer) << frame.address();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SharedLine,
    ::testing::Values(
        SharedLineCase{"plant_asks_an_address_asked_before", no_echo_shown,
                       {at_ms(30, request_to_1 + late_answer_of_1)}, {}, plant_asked_1},
        SharedLineCase{"plant_asks_an_address_asked_before_after_a_look", no_echo_shown,
                       {quiet_ms(20), at_ms(30, request_to_1), at_ms(45, late_answer_of_1)}, {}, plant_asked_1},
        SharedLineCase{"plant_asks_an_address_asked_before_on_a_port_that_echoes", echoes,
                       {at_ms(1, request), at_ms(30, request_to_1 + late_answer_of_1)}, {}, plant_asked_1},
        SharedLineCase{"plant_asks_two_addresses_asked_before", no_echo_shown,
                       {at_ms(30, request_to_1 + late_answer_of_1), at_ms(60, request_to_2 + answer_of(2, values))}, {},
                       nothing + "; another master is on the line (heard its requests to addresses 1, 2)"},
        SharedLineCase{"plant_asks_then_the_answer", no_echo_shown,
                       {at_ms(3, request_to_1 + late_answer_of_1), at_ms(25, answer)}, values, ""},
        // The request asked, copied when no echo can begin any more.
        SharedLineCase{"plant_copies_the_request_after_the_echo_window", no_echo_shown,
                       {quiet_ms(20), at_ms(30, request + plants_answer_of_3)}, {}, plant_asked_3},
        SharedLineCase{"plant_copies_the_request_after_the_echo", echoes,
                       {at_ms(1, request), at_ms(30, request + plants_answer_of_3)}, {}, plant_asked_3},
        SharedLineCase{"plant_copies_the_request_after_the_echo_then_the_answer", no_echo_shown,
                       {at_ms(1, request), at_ms(30, request + plants_answer_of_3), at_ms(60, answer)}, values, ""},
        // Where its timing may fit an echo, or the port has shown that it
        // echoes, the first copy is the echo.
        SharedLineCase{"echo_within_the_echo_window", no_echo_shown, {quiet_ms(19), at_ms(21, request + answer)},
                       values, ""},
        SharedLineCase{"echo_found_late_by_a_master_held_up", no_echo_shown, {at_ms(300, request + answer)}, values,
                       ""},
        SharedLineCase{"late_echo_on_a_port_that_echoes", echoes, {quiet_ms(20), at_ms(30, request), at_ms(40, answer)},
                       values, ""},
        // An earlier request's echo is owed only by a port that echoes and
        // whose echo of it was not heard.
        SharedLineCase{"late_echo_of_an_earlier_request_owed", {true, {request_to_2}, {}},
                       {at_ms(2, request_to_2)}, {}, nothing},
        SharedLineCase{"earlier_request_whose_echo_was_heard", echoes, {at_ms(2, request_to_2)}, {},
                       nothing + "; another master is on the line (heard its requests to address 2)"},
        SharedLineCase{"late_echo_owed_only_once", {true, {request_to_1}, {}},
                       {at_ms(2, request_to_1), at_ms(30, request_to_1 + late_answer_of_1)}, {}, plant_asked_1},
        // Another master's request heard last before ours: the answer to it
        // that comes first is its master's.
        SharedLineCase{"plants_answer_across_the_request", {false, {}, request_to_1}, {at_ms(5, late_answer_of_1)}, {},
                       plant_asked_1},
        SharedLineCase{"plants_answer_of_the_slave_asked_across_the_request",
                       {false, {}, other_masters_read_of_3}, {at_ms(5, plants_answer_of_3), at_ms(25, answer)}, values,
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SharedLine, TheTraceNamesThePlantsCopyAnotherMastersRequest) {
  AnswerFinder finder(request, sent_to_1_and_2, timing);
  finder.heard(milliseconds(20), {});
  finder.heard(milliseconds(30), request_to_1 + late_answer_of_1);
  std::vector<std::pair<FrameRole, Bytes>> frames;
  for (const Frame& frame : finder.frames()) frames.emplace_back(frame.role, frame.bytes);
  const std::vector<std::pair<FrameRole, Bytes>> expected = {{FrameRole::request, request},
                                                             {FrameRole::other_master, request_to_1},
                                                             {FrameRole::other_master, late_answer_of_1}};
  EXPECT_EQ(frames, expected);
}

// What an exchange shows of the port: it echoes where the echo was read
// by the time only an echo can have come.
TEST(SharedLine, APortShowsThatItEchoesByAnEchoInTime) {
  struct Row {
    const char* name;
    std::vector<Heard> heard;
    bool echo_heard;
    bool echo_proven;
  };
  const std::vector<Row> rows = {
      {"echo_at_once", {at_ms(1, request), at_ms(6, answer)}, true, true},
      {"echo_read_last_at_the_echo_window", {at_ms(1, first(request, 4)), at_ms(20, from(request, 4))}, true, true},
      {"echo_found_by_a_master_held_up", {at_ms(300, request + answer)}, true, false},
      {"echo_cut_short", {at_ms(1, first(request, 5))}, true, false},
      {"no_echo", {at_ms(6, answer)}, false, false},
      {"plants_copy_after_the_echo_window", {quiet_ms(20), at_ms(30, request)}, false, false},
  };
  for (const Row& row : rows) {
    AnswerFinder finder(request, {}, timing);
    for (const Heard& chunk : row.heard) finder.heard(chunk.at, chunk.bytes);
    finder.heard(milliseconds(1000), {});
    EXPECT_EQ(finder.echo_heard(), row.echo_heard) << row.name;
    EXPECT_EQ(finder.echo_proven(), row.echo_proven) << row.name;
  }
}

TEST(SharedLine, APortThatEchoesIsNotLookedAtForItsEcho) {
  const AnswerFinder finder(request, {}, timing, echoes);
  EXPECT_EQ(finder.listen_until(), milliseconds(100));
}

struct Wait {
  const char* name;
  std::vector<Heard> heard;
  std::optional<Micros> until;  // none: the exchange is over
};

void PrintTo(const Wait& w, std::ostream* os) { *os << w.name; }

class Listening : public ::testing::TestWithParam<Wait> {};

TEST_P(Listening, LastsTheTimeOutAndTheRestOfAnAnswerBegunInTime) {
  AnswerFinder finder(request, {}, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  const auto until = finder.listen_until();
  ASSERT_EQ(until.has_value(), GetParam().until.has_value());
  if (until) {
    EXPECT_EQ(*until, *GetParam().until);
    EXPECT_LE(*until, finder.last_moment());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Times, Listening,
    ::testing::Values(// A look once no echo can begin any more (20 ms after the request's end).
                      Wait{"nothing_yet", {}, milliseconds(20)},
                      Wait{"nothing_when_no_echo_can_begin_any_more", {quiet_ms(20)}, milliseconds(100)},
                      Wait{"time_out", {quiet_ms(100)}, std::nullopt},
                      // However late the program looks, what is waiting is read first.
                      Wait{"time_out_passed_without_a_look", {quiet_ms(60)}, milliseconds(100)},
                      Wait{"echo_then_time_out", {at_ms(1, request), quiet_ms(100)}, std::nullopt},
                      Wait{"answer_complete", {at_ms(5, answer)}, std::nullopt},
                      Wait{"answer_begun_in_time", {at_ms(95, first(answer, 7)), quiet_ms(97)}, milliseconds(115)},
                      // Bytes were the last thing read: a look once the line may have
                      // fallen quiet, to see where a frame ends.
                      Wait{"bytes_just_read", {at_ms(50, Bytes{0x12, 0x34})}, Micros(51750)},
                      Wait{"answer_begun_in_time_then_silent", {at_ms(95, first(answer, 7)), quiet_ms(115)},
                           std::nullopt},
                      Wait{"answer_still_coming",
                           {at_ms(95, first(answer, 7)), at_ms(110, {answer[7]}), quiet_ms(112)}, milliseconds(130)},
                      Wait{"begun_after_the_time_out", {quiet_ms(100), at_ms(101, first(answer, 7)), quiet_ms(103)},
                           std::nullopt},
                      Wait{"begun_in_time_with_another_count",
                           {at_ms(95, first(answer_of(3, {1}), 4)), quiet_ms(97)}, milliseconds(115)},
                      Wait{"silence_seen_inside_the_answer_ends_it",
                           {at_ms(99, {3, 4}), quiet_ms(120), at_ms(125, {10}), quiet_ms(127)}, std::nullopt},
                      Wait{"one_byte_begun_in_time", {at_ms(99, {3}), quiet_ms(101)}, milliseconds(119)},
                      Wait{"one_byte_of_another_address", {at_ms(99, {7}), quiet_ms(101)}, std::nullopt},
                      // Another master's frame is not cut at the time-out.
                      Wait{"another_masters_frame_across_the_time_out", {at_ms(99, {7, 3}), at_ms(101, {0})}, Micros(102750)},
                      Wait{"begun_in_time_with_another_function", {at_ms(99, {3, 6}), quiet_ms(101)}, std::nullopt},
                      Wait{"what_may_be_the_echo_or_the_answer", {at_ms(99, first(request, 2)), quiet_ms(101)}, milliseconds(119)},
                      Wait{"what_can_only_be_the_echo", {at_ms(99, first(request, 3)), quiet_ms(101)}, std::nullopt},
                      Wait{"answer_after_another_masters_request",
                           {at_ms(90, other_masters_read_of_3 + Bytes{3, 4}), quiet_ms(92)}, milliseconds(110)},
                      Wait{"answer_dripping_past_two_time_outs", dripping(answer, 14, 5, 15) + std::vector{quiet_ms(202)},
                           milliseconds(220)},
                      Wait{"bytes_read_at_the_last_moment", {at_ms(380, {3})}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte as the port hands it over: when, and which.
struct Delivery {
  Micros at;
  std::uint8_t byte;
};

// While the program is frozen (a busy computer), it reads nothing and
// looks at nothing: [from, to).
struct Freeze {
  Micros from{-1};
  Micros to{-1};
  Micros awake(Micros at) const { return at >= from && at < to ? to : at; }
};

// Reads as the master does, until the finder says the exchange is over: a
// read waits until the moment the finder names and returns as soon as
// bytes are waiting, with all of them; one that finds none by then is a look
// at an empty port, told as from the later of its start and that moment.
Reading read_like_the_master(AnswerFinder& finder, const std::vector<Delivery>& deliveries, Freeze freeze = {}) {
  Micros now{0};
  std::size_t next = 0;
  while (const auto until = finder.listen_until()) {
    const Micros looked = freeze.awake(now);
    // A byte that comes just as the read gives up is found by the next one.
    const bool comes_in_time = next < deliveries.size() && deliveries[next].at < std::max(looked, *until);
    const Micros returns = freeze.awake(comes_in_time ? std::max(looked, deliveries[next].at) : std::max(looked, *until));
    Bytes got;
    for (; next < deliveries.size() && (deliveries[next].at < returns || (comes_in_time && deliveries[next].at == returns));
         ++next) {
      got.push_back(deliveries[next].byte);
    }
    finder.heard(got.empty() ? std::max(looked, *until) : returns, got);
    now = returns;
  }
  return finder.reading();
}

// At every speed offered, the time-out counts from the request's end on the
// wire, and an answer whose first byte comes in time is heard to its end,
// whether the adapter hands its bytes over one by one or in 16 ms chunks.
struct Pacing {
  int baud;
  bool usb_chunks;
};

void PrintTo(const Pacing& p, std::ostream* os) { *os << p.baud << (p.usb_chunks ? " baud in chunks" : " baud"); }

// The answer's bytes as the port hands them over when its first byte leaves
// the node `begin` after the request's end; with USB chunks, the bytes after
// the first come in chunks 16 ms apart.
std::vector<Delivery> answer_delivered(const LineSettings& settings, Micros begin, bool usb_chunks) {
  const Micros request_end = settings.wire_time(request.size());
  const Micros first_heard = request_end + begin + settings.wire_time(1);
  const Micros chunk = usb_chunks ? Micros(16000) : Micros(1);
  std::vector<Delivery> deliveries;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const Micros whole = request_end + begin + settings.wire_time(i + 1);
    deliveries.push_back({first_heard + (whole - first_heard + chunk - Micros(1)) / chunk * chunk, answer[i]});
  }
  return deliveries;
}

class LineSpeed : public ::testing::TestWithParam<Pacing> {
 protected:
  LineSpeed() { settings.baud = GetParam().baud; }

  Reading exchange(Micros begin) const {
    AnswerFinder finder(request, sent_to_1_and_2, exchange_timing(settings, request.size()));
    return read_like_the_master(finder, answer_delivered(settings, begin, GetParam().usb_chunks));
  }

  LineSettings settings;
};

TEST_P(LineSpeed, AnswerBegunJustWithinTheTimeOutIsRead) {
  const Outcome outcome = outcome_of(exchange(milliseconds(100) - Micros(1)), request);
  EXPECT_EQ(outcome.registers, values);
  EXPECT_EQ(outcome.failure, "");
}

TEST_P(LineSpeed, AnswerBegunAtTheTimeOutIsALateOne) {
  const Outcome outcome = outcome_of(exchange(milliseconds(100)), request);
  EXPECT_EQ(outcome.registers, std::vector<std::uint16_t>{});
  EXPECT_EQ(outcome.failure, nothing);
}

std::vector<Pacing> pacings() {
  std::vector<Pacing> all;
  for (const int baud : line_speeds()) {
    all.push_back({baud, false});
    all.push_back({baud, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Offered, LineSpeed, ::testing::ValuesIn(pacings()), [](const auto& info) {
  return std::to_string(info.param.baud) + (info.param.usb_chunks ? "_in_usb_chunks" : "_byte_by_byte");
});

// A master held up for 60 to 300 ms at any moment of an exchange reads a
// healthy node as one that was never held up: the node answering at once,
// and the node answering just within the time-out.
struct Hold {
  int baud;
  bool answers_at_once;
};

void PrintTo(const Hold& h, std::ostream* os) { *os << h.baud << (h.answers_at_once ? " at once" : " just in time"); }

class HeldUpMaster : public ::testing::TestWithParam<Hold> {};

TEST_P(HeldUpMaster, ReadsAHealthyNodeWhenEverItIsHeldUp) {
  LineSettings settings;
  settings.baud = GetParam().baud;
  const Micros begin = GetParam().answers_at_once ? frame_gap(settings) : milliseconds(100) - Micros(1);
  const auto deliveries = answer_delivered(settings, begin, false);
  const Micros last_byte = deliveries.back().at;
  for (const int hold_ms : {60, 150, 300}) {
    // From the request's end to past the answer's end, in steps of a
    // tenth of the answer's wire time.
    const Micros step = std::max(Micros(500), settings.wire_time(answer.size()) / 10);
    for (Micros from{0}; from <= last_byte + step; from += step) {
      AnswerFinder finder(request, sent_to_1_and_2, exchange_timing(settings, request.size()));
      const Outcome outcome =
          outcome_of(read_like_the_master(finder, deliveries, {from, from + milliseconds(hold_ms)}), request);
      ASSERT_EQ(outcome.registers, values) << "held up " << hold_ms << " ms from " << from.count() << " us: "
                                           << outcome.failure;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, HeldUpMaster,
                         ::testing::Values(Hold{1200, true}, Hold{1200, false}, Hold{2400, true}, Hold{2400, false},
                                           Hold{9600, true}, Hold{9600, false}, Hold{19200, true},
                                           Hold{19200, false}, Hold{115200, true}, Hold{115200, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.baud) + (info.param.answers_at_once ? "_at_once" : "_just_in_time");
                         });

// Read Device Identification and Report Server ID: their answers' lengths
// are in the frame (the objects and their lengths, the byte count), and an
// exception is their exception.
namespace identification {

const Bytes ask_objects = frame(3, modbus::read_device_identification_request(1, 0));  // 03 2B 0E 01 00 CRC
const Bytes ask_server_id = frame(3, modbus::report_server_id_request());                // 03 11 CRC

// After the function code: MEI type 14, read code 1, conformity, more
// follows, next object id, number of objects, then id, length, value each.
Bytes objects_data(bool more, std::uint8_t next, const std::vector<std::string>& values) {
  Bytes data = {14, 1, 0x81, static_cast<std::uint8_t>(more ? 0xff : 0), next,
                static_cast<std::uint8_t>(values.size())};
  for (std::size_t id = 0; id < values.size(); ++id) {
    data.push_back(static_cast<std::uint8_t>(id));
    data.push_back(static_cast<std::uint8_t>(values[id].size()));
    data.insert(data.end(), values[id].begin(), values[id].end());
  }
  return data;
}

Bytes frame_of(std::uint8_t function, const Bytes& data) { return with_crc(Bytes{3, function} + data); }

const Bytes three_objects = objects_data(false, 0, {"Northwind", "RIO-2", "1.0"});
const Bytes objects_answer = frame_of(43, three_objects);
const Bytes more_follows = objects_data(true, 2, {"Northwind", "RIO-2"});
const Bytes server_data = {5, 3, 0xff, 'R', 'I', 'O'};  // byte count, id, run indicator, text
const Bytes server_answer = frame_of(17, server_data);
// An object whose length runs past the longest frame: never a whole answer.
const Bytes too_long_head = Bytes{3, 43, 14, 1, 0x81, 0, 0, 2, 0, 250, 'x'};

struct AnswerCase {
  const char* name;
  const Bytes* request;
  std::vector<Heard> heard;
  Bytes data;  // what a node handle gives: after the function code (function 17: after its byte count)
  std::string failure;
  // An answer whose own bytes tell no length that holds ends only where the
  // line falls quiet after its CRC.
  bool ends_when_quiet = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class OtherFunction : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OtherFunction, EndsWhereTheFrameSaysOrNamesWhatWasHeard) {
  AnswerFinder finder(*GetParam().request, sent_to_1_and_2, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  // Complete when its last byte came: nothing more to wait for.
  if (GetParam().failure.empty() && !GetParam().ends_when_quiet) {
    EXPECT_EQ(finder.listen_until(), std::nullopt);
  }
  finder.heard(milliseconds(6000), {});
  EXPECT_EQ(finder.listen_until(), std::nullopt);
  const Outcome outcome = outcome_of(finder.reading(), *GetParam().request);
  EXPECT_EQ(outcome.data, GetParam().data);
  EXPECT_TRUE(outcome.registers.empty());
  EXPECT_EQ(outcome.failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OtherFunction,
    ::testing::Values(
        AnswerCase{"objects", &ask_objects, {at_ms(5, objects_answer)}, three_objects, ""},
        AnswerCase{"objects_split_inside_an_object_length",
                   &ask_objects, {at_ms(5, first(objects_answer, 9)), at_ms(21, from(objects_answer, 9))},
                   three_objects, ""},
        AnswerCase{"objects_dripping", &ask_objects, dripping(objects_answer, objects_answer.size(), 5, 15),
                   three_objects, ""},
        AnswerCase{"echo_then_objects", &ask_objects, {at_ms(1, ask_objects), at_ms(8, objects_answer)},
                   three_objects, ""},
        AnswerCase{"more_follows", &ask_objects, {at_ms(5, frame_of(43, more_follows))}, more_follows, ""},
        AnswerCase{"no_objects", &ask_objects, {at_ms(5, frame_of(43, objects_data(false, 0, {})))},
                   objects_data(false, 0, {}), ""},
        AnswerCase{"other_masters_exchange_first", &ask_objects,
                   {at_ms(3, other_masters_read + slave_7s_answer + objects_answer)}, three_objects, ""},
        AnswerCase{"refused", &ask_objects, {at_ms(5, with_crc({3, 0xab, 1}))}, {},
                   "node refused the request: exception 1, illegal function"},
        // Objects that contradict the answer, in a frame with a valid CRC: the
        // answer is the node's, for the Modbus layer to name what is wrong.
        AnswerCase{"object_length_past_the_answer", &ask_objects,
                   {at_ms(5, frame_of(43, Bytes{14, 1, 0x81, 0, 0, 1, 0, 200, 'x', 'y'}))},
                   Bytes{14, 1, 0x81, 0, 0, 1, 0, 200, 'x', 'y'}, "", true},
        AnswerCase{"object_past_the_longest_frame_with_a_valid_crc", &ask_objects,
                   {at_ms(5, frame_of(43, Bytes{14, 1, 0x81, 0, 0, 2, 0, 250, 'x'}))},
                   Bytes{14, 1, 0x81, 0, 0, 2, 0, 250, 'x'}, "", true},
        AnswerCase{"fewer_objects_than_announced", &ask_objects,
                   {at_ms(5, frame_of(43, Bytes{14, 1, 0x81, 0, 0, 4, 0, 1, 'A'}))},
                   Bytes{14, 1, 0x81, 0, 0, 4, 0, 1, 'A'}, "", true},
        AnswerCase{"objects_cut_short", &ask_objects, {at_ms(5, first(objects_answer, 12))}, {}, broke_off},
        AnswerCase{"objects_with_a_bad_crc", &ask_objects, {at_ms(5, with_bad_crc(objects_answer))}, {}, garbled},
        AnswerCase{"object_past_the_longest_frame", &ask_objects, {at_ms(5, too_long_head)}, {}, broke_off},
        AnswerCase{"registers_instead", &ask_objects, {at_ms(5, answer)}, {},
                   nothing + "; heard its answer to function 4 instead"},
        AnswerCase{"server_id", &ask_server_id, {at_ms(5, server_answer)}, from(server_data, 1), ""},
        AnswerCase{"server_id_in_chunks", &ask_server_id, {at_ms(5, first(server_answer, 2)), at_ms(20, from(server_answer, 2))},
                   from(server_data, 1), ""},
        AnswerCase{"server_id_refused", &ask_server_id, {at_ms(5, with_crc({3, 0x91, 1}))}, {},
                   "node refused the request: exception 1, illegal function"},
        AnswerCase{"server_id_cut_short", &ask_server_id, {at_ms(5, first(server_answer, 6))}, {}, broke_off}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OtherFunction, ListensForTheLongestFrameAtMost) {
  const AnswerFinder finder(ask_objects, {}, timing);
  EXPECT_EQ(finder.last_moment(), timing.deadline() + 255 * timing.byte_gap);
}

TEST(IdentificationAnswerLength, IsKnownOnceTheObjectsAreAndNeverPastTheLongestFrame) {
  const auto length = [](const Bytes& frame) {
    const auto pdu = modbus::identification_answer_length(from(frame, 1));
    return pdu && *pdu != 0 ? std::optional<std::size_t>(*pdu + 3) : pdu;
  };
  EXPECT_EQ(length(first(objects_answer, 7)), std::nullopt);
  EXPECT_EQ(length(first(objects_answer, 9)), std::nullopt);  // one object's length missing
  EXPECT_EQ(length(objects_answer), objects_answer.size());
  EXPECT_EQ(length(Bytes{3, 43, 13}), std::size_t{0});  // another MEI type
  EXPECT_EQ(length(too_long_head), std::size_t{0});
  // 255 objects of no length: their headers alone pass the longest frame.
  EXPECT_EQ(length(Bytes{3, 43, 14, 1, 0x81, 0, 0, 255} + Bytes(254, 0)), std::size_t{0});
}

}  // namespace identification

}  // namespace
}  // namespace boardscan::rtu
