/*
 * Builds the PDUs the master sends, tells from the first bytes how long a request or an answer is,
 * and reads an answer against the request that caused it. No state is kept between calls: the
 * function and the count asked are taken back out of the request's own bytes, so the same request
 * must be passed to the builder's counterpart that reads the answer. A value the caller may not
 * ask for is thrown before a PDU is made, while what a node answers wrongly comes back as an
 * Answer's kind with its text.
 */
#include "modbus/pdu.h"

#include <boardscan/failures.h>
#include "modbus/identification_answer.h"

namespace boardscan::modbus {

namespace {

// Modbus puts the high byte first: 300 is split into 1 and 44, and word joins them again as 1 *
// 256 + 44.
std::uint8_t high(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xff); }
std::uint8_t low(int value) { return static_cast<std::uint8_t>(value & 0xff); }
std::uint16_t word(std::uint8_t high_byte, std::uint8_t low_byte) {
  return static_cast<std::uint16_t>((high_byte << 8) | low_byte);
}

bool reads_bits(std::uint8_t function) { return function == read_coils || function == read_discrete_inputs; }
bool reads_registers(std::uint8_t function) {
  return function == read_holding_registers || function == read_input_registers;
}

// Bytes of data an answer of `count` bits or registers holds.
std::size_t data_bytes(std::uint8_t function, int count) {
  // Eight bits share a byte, and a last byte only partly used counts whole: 10 bits take (10 + 7)
  // / 8 = 2 bytes, 10 registers take 20.
  return reads_bits(function) ? (static_cast<std::size_t>(count) + 7) / 8 : 2 * static_cast<std::size_t>(count);
}

// The count a request of functions 1 to 4 asks for.
int asked_count(std::span<const std::uint8_t> request) { return word(request[3], request[4]); }

}  // namespace

Bytes read_request(std::uint8_t function, int first, int count) {
  const bool bits = reads_bits(function);
  const int most = bits ? most_bits_at_once : most_registers_at_once;
  const char* what = bits ? " bits" : " registers";
  if (count < 1 || count > most) {
    throw InvalidValueFailure("cannot read " + std::to_string(count) + what + " at once: the count must be 1 to " +
                              std::to_string(most));
  }
  // The tests of first run before the subtraction, which keeps 65536 - first within 1 to 65536.
  // From 65535 on, a count of 1 passes and a count of 2 is refused, as 2 > 1.
  if (first < 0 || first > 65535 || count > 65536 - first) {
    throw InvalidValueFailure(std::string(bits ? "bits" : "registers") + " from " + std::to_string(first) + " on, " +
                              std::to_string(count) + " of them, are outside 0 to 65535");
  }
  // Reading 2 registers with function 4 from 300 on gives the bytes 4, 1, 44, 0, 2.
  return {function, high(first), low(first), high(count), low(count)};
}

Bytes read_device_identification_request(int read_code, int object_id) {
  if (read_code < 1 || read_code > 4 || object_id < 0 || object_id > 255) {
    throw InvalidValueFailure("cannot ask for device identification with read code " + std::to_string(read_code) +
                              " from object " + std::to_string(object_id) +
                              ": the read code must be 1 to 4, the object 0 to 255");
  }
  // The ranges checked above let low keep both values whole.
  return {encapsulated_interface, mei_read_device_identification, low(read_code), low(object_id)};
}

Bytes report_server_id_request() { return {report_server_id}; }

void check_slave(int slave) {
  if (slave < 1 || slave > 247) {
    throw InvalidValueFailure("slave address " + std::to_string(slave) + " is outside 1 to 247");
  }
}

// The one table: each function's request and answer, by what their first
// bytes say. A byte count, or a count of objects, is needed before the
// length is known.
std::optional<std::size_t> request_length(std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return std::nullopt;
  // `at` is the index of the byte count and `fixed` the number of bytes up to and including it, so
  // the length is known once pdu[at] has come.
  const auto counted = [&](std::size_t at, std::size_t fixed) -> std::optional<std::size_t> {
    if (pdu.size() <= at) return std::nullopt;
    return fixed + pdu[at];
  };
  switch (pdu[0]) {
    case read_coils: case read_discrete_inputs: case read_holding_registers: case read_input_registers:
    case 5: case 6: case 8: return 5;
    case 7: case 11: case report_server_id: return 1;
    // The byte count follows the function, the address and the quantity: a write of 2 registers
    // has 4 at index 5 and is 6 + 4 = 10 bytes long.
    case 15: case 16: return counted(5, 6);
    case 22: return 7;
    // Two addresses and two quantities, for the read and the write, stand before this byte count.
    case 23: return counted(9, 10);
    case encapsulated_interface: return 4;
    default: return 0;
  }
}

std::optional<std::size_t> answer_length(std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return std::nullopt;
  // This comes before the switch because a flagged code such as 0x83 matches none of its cases and
  // would end at 0.
  if (is_exception(pdu[0])) return 2;
  const auto counted = [&]() -> std::optional<std::size_t> {
    if (pdu.size() < 2) return std::nullopt;
    return 2 + std::size_t{pdu[1]};
  };
  switch (pdu[0]) {
    case read_coils: case read_discrete_inputs: case read_holding_registers: case read_input_registers:
    case report_server_id: case 23: return counted();
    // The answers to writes 15 and 16 repeat the address and the quantity but not the data, so
    // their length is fixed where the request's is not.
    case 5: case 6: case 8: case 11: case 15: case 16: return 5;
    case 7: return 2;
    case 22: return 7;
    case encapsulated_interface: return identification_answer_length(pdu);
    default: return 0;
  }
}

std::optional<std::size_t> asked_answer_length(std::span<const std::uint8_t> request) {
  // The size is tested first, since the function at index 0 and the count at 3 and 4 are read
  // after it.
  if (request.size() < 5 || (!reads_bits(request[0]) && !reads_registers(request[0]))) return std::nullopt;
  // The 2 stands for the function code and the byte count: 10 registers give 22 bytes, 10 bits
  // give 4.
  return 2 + data_bytes(request[0], asked_count(request));
}

std::size_t longest_answer_length(std::span<const std::uint8_t> request) {
  return asked_answer_length(request).value_or(longest_pdu);
}

// Narrows the answer down in steps: first whether it is of the function asked, then whether it is
// an exception, then the layout of that function. Each step relies on the one before, so answer[0]
// is read only once the answer is known not to be empty.
Answer read_answer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer) {
  Answer read;
  const std::uint8_t function = request.empty() ? 0 : request[0];
  if (answer.empty() || !answers_function(function, answer[0])) {
    read.kind = Answer::Kind::other_function;
    read.function = answer.empty() ? 0 : function_of(answer[0]);
    read.fault = "an answer to function " + std::to_string(read.function) + " instead of " + std::to_string(function);
    return read;
  }
  if (is_exception(answer[0])) {
    if (answer.size() != 2) {
      read.kind = Answer::Kind::malformed;
      read.fault = "malformed answer: an exception of " + std::to_string(answer.size() - 1) + " bytes, not 1";
      return read;
    }
    read.kind = Answer::Kind::exception;
    read.exception_code = answer[1];
    read.fault = exception_text(read.exception_code);
    return read;
  }
  // asked_count reads bytes 3 and 4 without a check, so a request of functions 1 to 4 must have
  // the five bytes that read_request gives it.
  if (reads_bits(function) || reads_registers(function)) {
    // The data it holds counts, whatever its byte count says.
    const int count = asked_count(request);
    // The sizes are unsigned: without the test, an answer of one byte would wrap round to a huge
    // number instead of giving 0.
    const std::size_t held = answer.size() >= 2 ? answer.size() - 2 : 0;
    // Three registers asked need both a byte count of 6 and 6 bytes behind it.
    if (answer.size() < 2 || answer[1] != held || held != data_bytes(function, count)) {
      read.kind = Answer::Kind::wrong_count;
      read.byte_count = static_cast<int>(held);
      read.fault = reads_bits(function) ? "answer holds " + std::to_string(held) + " bytes of bits instead of " +
                                              std::to_string(data_bytes(function, count))
                                        : count_text(read.byte_count, count);
      return read;
    }
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (reads_bits(function)) {
        // Bits are packed lowest first: bit 10 is in the second data byte (10 / 8 = 1) at position
        // 10 % 8 = 2. The loop ends at count, so the padding in the last byte is not read.
        read.bits.push_back(((answer[2 + at / 8] >> (at % 8)) & 1) != 0);
      } else {
        // Register 1 is at indexes 4 and 5, after two leading bytes and register 0.
        read.registers.push_back(word(answer[2 + 2 * at], answer[3 + 2 * at]));
      }
    }
    return read;
  }
  if (function == report_server_id) {
    // Its data follows a byte count, which must say how much follows.
    if (answer.size() < 2 || answer[1] != answer.size() - 2) {
      read.kind = Answer::Kind::malformed;
      read.fault = answer.size() < 2 ? "malformed answer: no byte count"
                                     : "malformed answer: its byte count says " + std::to_string(answer[1]) +
                                           " bytes follow, and " + std::to_string(answer.size() - 2) + " do";
      return read;
    }
    // A byte count of 0 leaves data empty, and the answer still counts as read.
    read.data.assign(answer.begin() + 2, answer.end());
    return read;
  }
  // Any other function's data is handed on unparsed from index 1; a function code alone gives
  // empty data and the kind read.
  read.data.assign(answer.begin() + 1, answer.end());
  return read;
}

std::string exception_text(int exception_code) {
  std::string name;
  switch (exception_code) {
    case 1: name = "illegal function"; break;
    case 2: name = "illegal data address"; break;
    case 3: name = "illegal data value"; break;
    case 4: name = "slave device failure"; break;
    case 5: name = "acknowledge"; break;
    case 6: name = "slave device busy"; break;
    case 8: name = "memory parity error"; break;
    case 10: name = "gateway path unavailable"; break;
    case 11: name = "gateway target device failed to respond"; break;
    // The number stays in the text, so code 7 reads "exception 7, unknown exception".
    default: name = "unknown exception"; break;
  }
  return "node refused the request: exception " + std::to_string(exception_code) + ", " + name;
}

std::string count_text(int byte_count, int registers_asked) {
  // Tested before the halving, which would drop the odd byte: 5 bytes would pass for 2 registers.
  if (byte_count % 2 != 0) return "malformed answer: an odd byte count of " + std::to_string(byte_count);
  const int held = byte_count / 2;
  return "answer holds " + std::to_string(held) + (held == 1 ? " register" : " registers") + " instead of " +
         std::to_string(registers_asked);
}

}  // namespace boardscan::modbus
