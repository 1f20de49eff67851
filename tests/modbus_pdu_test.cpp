// The Modbus layer both links share, as tables: each request's PDU, the
// length of each function's requests and answers, and what an answer PDU
// says to the request it answers.

#include "modbus/identification_answer.h"
#include "modbus/modbus_link.h"
#include "modbus/pdu.h"

#include <boardscan/failures.h>

#include <gtest/gtest.h>

#include <functional>

namespace boardscan::modbus {
namespace {

// One row of the builders' table. The builder is kept as a call rather than as its result, so that
// a refusal is thrown inside the test body, where it can be caught, and not while the table is put
// together. An empty error marks a row that must give pdu; in a row with an error, pdu stays empty
// and is not compared.
struct RequestCase {
  const char* name;
  std::function<Bytes()> build;
  Bytes pdu;          // when built
  std::string error;  // InvalidValueFailure instead
};

// GoogleTest finds this by argument-dependent lookup and shows the row by its name in a failure; a
// std::function has no readable form of its own.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class Request : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Request, IsBuiltOrRefusedWithItsReason) {
  if (GetParam().error.empty()) {
    EXPECT_EQ(GetParam().build(), GetParam().pdu);
    return;
  }
  // FAIL() leaves the test function at once, so a builder that returns where it should refuse is
  // reported as "built". A different exception type is not caught here, and GoogleTest then
  // reports it as a failure too.
  try {
    (void)GetParam().build();
    FAIL() << "built";
  } catch (const InvalidValueFailure& failure) {
    // The expected side is a std::string, so the texts are compared and not two addresses; the
    // whole wording is part of the check.
    EXPECT_EQ(failure.what(), GetParam().error);
  }
}

// The accepted rows sit on the limits and the refused ones just past them: 125 registers pass and
// 126 do not, 2000 bits pass and 2001 do not. Address 65535 may be read alone, but 65534 with a
// count of 5 would end at 65538. Numbers go high byte first: 2000 is 0x07d0, so the coils request
// ends in 0x07, 0xd0.
INSTANTIATE_TEST_SUITE_P(
    Pdus, Request,
    ::testing::Values(
        RequestCase{"input_registers", [] { return read_request(read_input_registers, 0, 5); }, {4, 0, 0, 0, 5}, ""},
        RequestCase{"holding_registers", [] { return read_request(read_holding_registers, 0x1234, 125); },
                    {3, 0x12, 0x34, 0, 125}, ""},
        RequestCase{"coils", [] { return read_request(read_coils, 19, 2000); }, {1, 0, 19, 0x07, 0xd0}, ""},
        RequestCase{"discrete_inputs", [] { return read_request(read_discrete_inputs, 65535, 1); },
                    {2, 0xff, 0xff, 0, 1}, ""},
        RequestCase{"identification", [] { return read_device_identification_request(1, 2); }, {43, 14, 1, 2}, ""},
        RequestCase{"server_id", [] { return report_server_id_request(); }, {17}, ""},
        RequestCase{"no_registers", [] { return read_request(read_input_registers, 0, 0); }, {},
                    "cannot read 0 registers at once: the count must be 1 to 125"},
        RequestCase{"too_many_registers", [] { return read_request(read_holding_registers, 0, 126); }, {},
                    "cannot read 126 registers at once: the count must be 1 to 125"},
        RequestCase{"too_many_bits", [] { return read_request(read_coils, 0, 2001); }, {},
                    "cannot read 2001 bits at once: the count must be 1 to 2000"},
        RequestCase{"registers_past_the_last", [] { return read_request(read_input_registers, 65534, 5); }, {},
                    "registers from 65534 on, 5 of them, are outside 0 to 65535"},
        RequestCase{"negative_first", [] { return read_request(read_input_registers, -1, 5); }, {},
                    "registers from -1 on, 5 of them, are outside 0 to 65535"},
        RequestCase{"read_code_5", [] { return read_device_identification_request(5, 0); }, {},
                    "cannot ask for device identification with read code 5 from object 0: the read code must be 1 to "
                    "4, the object 0 to 255"},
        RequestCase{"slave_0", [] { check_slave(0); return Bytes{}; }, {}, "slave address 0 is outside 1 to 247"},
        RequestCase{"slave_248", [] { check_slave(248); return Bytes{}; }, {}, "slave address 248 is outside 1 to 247"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one table of lengths: none while more bytes are needed, 0 for bytes
// that begin no such PDU.
struct LengthCase {
  const char* name;
  Bytes pdu;  // its first bytes
  // The same bytes are measured once as a request and once as an answer, because a PDU does not
  // say which it is: {3, 10} begins a request of 5 bytes, or an answer of 2 + 10 = 12.
  std::optional<std::size_t> request;
  std::optional<std::size_t> answer;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class Length : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Length, IsWhatTheFirstBytesSay) {
  EXPECT_EQ(request_length(GetParam().pdu), GetParam().request);
  EXPECT_EQ(answer_length(GetParam().pdu), GetParam().answer);
}

// A default-made optional is empty, which is how the length functions ask for more bytes. Don't
// confuse it with the constant none below: that is an optional holding 0, a definite verdict that
// the bytes begin no such PDU.
const std::optional<std::size_t> more;  // more bytes needed
constexpr std::size_t none = 0;

// Where the length depends on a byte count, the row holds just enough bytes to reach it. For
// write_multiple_coils the count 2 is the sixth byte, so the request is 6 + 2 = 8; the row one
// byte shorter must ask for more, while its answer length of 5 is known already. In
// read_write_registers the request is 10 + 2 = 12, and the second byte read as an answer's count
// gives 2 + 4 = 6. The identification answer has 7 bytes before its object, then 2 + 2 for the
// object, 11 in all.
INSTANTIATE_TEST_SUITE_P(
    Functions, Length,
    ::testing::Values(LengthCase{"nothing", {}, more, more},
                      LengthCase{"read_coils", {1, 3}, 5, 5}, LengthCase{"read_discrete_inputs", {2}, 5, more},
                      LengthCase{"read_holding_registers", {3, 10}, 5, 12}, LengthCase{"read_input_registers", {4, 250}, 5, 252},
                      LengthCase{"write_single_coil", {5}, 5, 5}, LengthCase{"write_single_register", {6}, 5, 5},
                      LengthCase{"read_exception_status", {7}, 1, 2}, LengthCase{"diagnostics", {8}, 5, 5},
                      LengthCase{"comm_event_counter", {11}, 1, 5},
                      LengthCase{"write_multiple_coils", {15, 0, 0, 0, 9, 2}, 8, 5},
                      LengthCase{"write_multiple_registers_count_missing", {16, 0, 0, 0, 1}, more, 5},
                      LengthCase{"report_server_id", {17, 6}, 1, 8}, LengthCase{"mask_write", {22}, 7, 7},
                      LengthCase{"read_write_registers", {23, 4, 0, 0, 1, 0, 0, 0, 1, 2, 0, 7}, 12, 6},
                      LengthCase{"identification_head", {43, 14, 1}, 4, more},
                      LengthCase{"identification_other_mei", {43, 13}, 4, none},
                      LengthCase{"identification", {43, 14, 1, 0x81, 0, 0, 1, 0, 2, 'A', 'B'}, 4, 11},
                      LengthCase{"exception", {0x84}, none, 2}, LengthCase{"unknown_function", {99}, none, none}),
    [](const auto& info) { return std::string(info.param.name); });

// For a read, the request fixes the answer: function and byte count, then the data. Five registers
// give 2 + 10 = 12, and 9 coils need two bytes, so 2 + 2 = 4. A server ID's length cannot be told
// from its request, hence no value. The longest length falls back to longest_pdu for an
// identification, but is exact for 125 registers: 2 + 250 = 252.
TEST(AnswerLength, AskedByTheRequestForReadsAlone) {
  EXPECT_EQ(asked_answer_length(read_request(read_input_registers, 0, 5)), 12U);
  EXPECT_EQ(asked_answer_length(read_request(read_coils, 0, 9)), 4U);
  EXPECT_EQ(asked_answer_length(report_server_id_request()), std::nullopt);
  EXPECT_EQ(longest_answer_length(read_device_identification_request(1, 0)), longest_pdu);
  EXPECT_EQ(longest_answer_length(read_request(read_holding_registers, 0, 125)), 252U);
}

// What an answer says to its request, and what a node handle makes of it.
struct AnswerCase {
  const char* name;
  Bytes request;
  Bytes answer;
  Answer::Kind kind;
  std::vector<std::uint16_t> registers;
  std::vector<bool> bits;
  // For a server ID these are the bytes after the byte count; for an identification, all that
  // follows the function code.
  Bytes data;
  std::string failure;  // the handle's CommunicationFailure; for 1 to 3, 17 and 43 an exception is no failure
};

using K = Answer::Kind;

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerRead : public ::testing::TestWithParam<AnswerCase> {};

// Each pair is read twice: read_answer sorts it into a kind without throwing, then the function a
// node handle would use either returns the same values or throws. Both views are held to one row,
// so a change to one that the other does not follow shows up here.
TEST_P(AnswerRead, SaysWhatTheNodeAnswered) {
  const AnswerCase& row = GetParam();
  const Answer answer = read_answer(row.request, row.answer);
  EXPECT_EQ(answer.kind, row.kind);
  EXPECT_EQ(answer.registers, row.registers);
  EXPECT_EQ(answer.bits, row.bits);
  EXPECT_EQ(answer.data, row.data);
  std::string failure;
  try {
    // The request's function picks the reader. The difference shows on exceptions:
    // registers_answered turns one into a failure, while the two other branches return it as an
    // outcome.
    if (row.request[0] == read_input_registers) {
      EXPECT_EQ(registers_answered(row.request, row.answer), row.registers);
    } else if (row.request[0] == report_server_id || row.request[0] == encapsulated_interface) {
      EXPECT_EQ(node_answer(row.request, row.answer).data, row.data);
    } else {
      // A read of a register map: an exception is its answer.
      const ReadAnswer read = read_answered(row.request, row.answer);
      EXPECT_EQ(read.registers, row.registers);
      EXPECT_EQ(read.bits, row.bits);
      // The answer's second byte is looked at only in exception rows, since other answers need not
      // have one that is a code. Rows whose reader throws do not get this far.
      EXPECT_EQ(read.exception_code, row.kind == K::exception ? row.answer[1] : 0);
    }
  } catch (const CommunicationFailure& caught) {
    failure = caught.what();
  }
  // Compared after the try block, so a row that expects a failure also fails when nothing was
  // thrown: the text is then still empty.
  EXPECT_EQ(failure, row.failure);
}

// Shared by the rows below. A full answer to this one carries 10 data bytes, which is why {4, 2,
// 0, 1} holds 1 register instead of 5.
const Bytes five = read_request(read_input_registers, 0, 5);
const Bytes two = read_request(read_input_registers, 0, 2);

// Bits are taken lowest first: 0b00000101 sets coils 0 and 2, 0b10 in the second byte sets coil 9,
// and the six bits past the 10 asked for are dropped. Registers are counted from the bytes that
// are there, so a byte count of 10 followed by two bytes still reads as 1 register. An empty
// answer is reported as function 0. An exception carries the function with its top bit set, 4
// becoming 0x84, and exactly one byte after it.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerRead,
    ::testing::Values(
        AnswerCase{"registers", two, {4, 4, 0, 2, 0x12, 0x34}, K::read, {2, 0x1234}, {}, {}, ""},
        AnswerCase{"holding_registers", read_request(read_holding_registers, 0, 1), {3, 2, 0, 7}, K::read, {7}, {}, {}, ""},
        AnswerCase{"coils", read_request(read_coils, 0, 10), {1, 2, 0b00000101, 0b10}, K::read, {},
                   {true, false, true, false, false, false, false, false, false, true}, {}, ""},
        AnswerCase{"coils_refused", read_request(read_coils, 7, 1), {0x81, 0x02}, K::exception, {}, {}, {}, ""},
        AnswerCase{"fewer_holding_registers", read_request(read_holding_registers, 0, 3), {3, 2, 0, 1}, K::wrong_count,
                   {}, {}, {}, "answer holds 1 register instead of 3"},
        AnswerCase{"exception", five, {0x84, 0x02}, K::exception, {}, {}, {},
                   "node refused the request: exception 2, illegal data address"},
        AnswerCase{"fewer_registers", five, {4, 2, 0, 1}, K::wrong_count, {}, {}, {}, "answer holds 1 register instead of 5"},
        AnswerCase{"byte_count_not_held", five, {4, 10, 0, 1}, K::wrong_count, {}, {}, {},
                   "answer holds 1 register instead of 5"},
        AnswerCase{"odd_byte_count", five, {4, 3, 0, 1, 2}, K::wrong_count, {}, {}, {},
                   "malformed answer: an odd byte count of 3"},
        AnswerCase{"function_alone", five, {4}, K::wrong_count, {}, {}, {}, "answer holds 0 registers instead of 5"},
        AnswerCase{"other_function", five, {3, 2, 0, 1}, K::other_function, {}, {}, {},
                   "an answer to function 3 instead of 4"},
        AnswerCase{"nothing", five, {}, K::other_function, {}, {}, {}, "an answer to function 0 instead of 4"},
        AnswerCase{"exception_too_long", five, {0x84, 2, 0}, K::malformed, {}, {}, {},
                   "malformed answer: an exception of 2 bytes, not 1"},
        AnswerCase{"server_id", report_server_id_request(), {17, 3, 5, 0xff, 'R'}, K::read, {}, {}, {5, 0xff, 'R'}, ""},
        AnswerCase{"server_id_refused", report_server_id_request(), {0x91, 1}, K::exception, {}, {}, {}, ""},
        AnswerCase{"server_id_count_past_its_data", report_server_id_request(), {17, 5, 5, 0xff}, K::malformed, {}, {}, {},
                   "malformed answer: its byte count says 5 bytes follow, and 2 do"},
        AnswerCase{"identification", read_device_identification_request(1, 0), {43, 14, 1, 0x81, 0, 0, 0}, K::read, {},
                   {}, {14, 1, 0x81, 0, 0, 0}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::modbus
