// The master's framing, as tables of byte streams: what a shared RS485 line
// may carry after a request, and what the master makes of it.

#include "rtu/answer_finder.h"

#include <gtest/gtest.h>

#include <optional>

namespace boardscan::rtu {
namespace {

using std::chrono::milliseconds;

const ExchangeTiming timing{milliseconds(100), milliseconds(20), Micros(1750)};
const Bytes request = read_input_registers_request(3, 0, 5);  // 03 04 00 00 00 05 CRC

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

Bytes operator+(Bytes a, const Bytes& b) {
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

const std::vector<std::uint16_t> values = {1, 2, 3, 4, 5};
const std::string nothing = "no answer within 100 ms";
const std::string garbled = "garbled answer (CRC error): check the baud rate, wiring and termination";
const std::string broke_off = "answer broke off mid-frame: check the wiring and termination";

class Exchange : public ::testing::TestWithParam<Case> {};

TEST_P(Exchange, FindsTheAnswerOrNamesWhatWasHeard) {
  AnswerFinder finder(request, {1, 2}, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  EXPECT_EQ(finder.listen_until(milliseconds(1000)), std::nullopt);
  const Reading reading = finder.reading();
  EXPECT_EQ(reading.registers, GetParam().registers);
  EXPECT_EQ(reading.failure, GetParam().failure);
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
        Case{"answer_begun_after_the_time_out", {at_ms(101, first(answer, 5))}, {},
             nothing + "; late answer from address 3: it answers, but after the time-out"},
        Case{"late_answer_of_an_address_asked_before", {at_ms(30, late_answer_of_1)}, {},
             nothing + "; late answer from address 1: it answers, but after the time-out"},
        Case{"answer_of_an_address_not_asked", {at_ms(30, answer_of(9, values))}, {},
             nothing + "; heard frames from address 9 instead"},
        Case{"other_master_only", {at_ms(3, other_masters_read + slave_7s_answer)}, {},
             nothing + "; another master is on the line (heard its requests to address 7); heard frames from address 7 instead"},
        Case{"broadcast_only", {at_ms(3, broadcast_write)}, {}, nothing + "; another master is on the line (heard a broadcast)"},
        Case{"late_answers_of_two", {at_ms(3, late_answer_of_1), at_ms(40, answer_of(2, values))}, {},
             nothing + "; late answers from addresses 1, 2: they answer, but after the time-out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExchangeFrames, SayWhatEachStretchOfTheLineWas) {
  AnswerFinder finder(request, {1}, timing);
  const Bytes line = request + other_masters_read + slave_7s_answer + Bytes{0xff} + late_answer_of_1 + answer;
  finder.heard(milliseconds(4), first(line, 10));
  finder.heard(milliseconds(9), from(line, 10));
  ASSERT_TRUE(finder.answered());
  std::vector<std::pair<FrameRole, Bytes>> frames;
  for (const Frame& frame : finder.frames()) frames.emplace_back(frame.role, frame.bytes);
  const std::vector<std::pair<FrameRole, Bytes>> expected = {
      {FrameRole::request, request},           {FrameRole::echo, request},
      {FrameRole::other_master, other_masters_read}, {FrameRole::other_slave, slave_7s_answer},
      {FrameRole::stray, {0xff}},              {FrameRole::late_answer, late_answer_of_1},
      {FrameRole::answer, answer}};
  EXPECT_EQ(frames, expected);
}

struct Wait {
  const char* name;
  std::vector<Heard> heard;
  int now_ms;
  std::optional<int> until_ms;  // none: the exchange is over
};

void PrintTo(const Wait& w, std::ostream* os) { *os << w.name; }

class Listening : public ::testing::TestWithParam<Wait> {};

TEST_P(Listening, LastsTheTimeOutAndTheRestOfAnAnswerBegunInTime) {
  AnswerFinder finder(request, {}, timing);
  for (const Heard& chunk : GetParam().heard) finder.heard(chunk.at, chunk.bytes);
  const auto until = finder.listen_until(milliseconds(GetParam().now_ms));
  ASSERT_EQ(until.has_value(), GetParam().until_ms.has_value());
  if (until) {
    EXPECT_EQ(*until, milliseconds(*GetParam().until_ms));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Times, Listening,
    ::testing::Values(Wait{"nothing_yet", {}, 0, 100}, Wait{"time_out", {}, 100, std::nullopt},
                      Wait{"echo_then_time_out", {at_ms(1, request)}, 100, std::nullopt},
                      Wait{"answer_complete", {at_ms(5, answer)}, 5, std::nullopt},
                      Wait{"answer_begun_in_time", {at_ms(95, first(answer, 7))}, 100, 115},
                      Wait{"answer_begun_in_time_then_silent", {at_ms(95, first(answer, 7))}, 115, std::nullopt},
                      Wait{"answer_still_coming", {at_ms(95, first(answer, 7)), at_ms(110, {answer[7]})}, 115, 130},
                      Wait{"begun_after_the_time_out", {at_ms(101, first(answer, 7))}, 101, std::nullopt},
                      Wait{"begun_in_time_with_another_count", {at_ms(95, first(answer_of(3, {1}), 4))}, 100,
                           std::nullopt},
                      Wait{"never_past_two_time_outs", {at_ms(99, {3, 4}), at_ms(195, {10})}, 200, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::rtu
