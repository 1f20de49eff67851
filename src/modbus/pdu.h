#pragma once
// Modbus as both links speak it, below any framing: the PDU (function code,
// then its data), built for each request the master sends, read back from
// each answer, and the one table of how long a request or an answer of each
// function is. The RTU link puts the address and the CRC around it, the
// Modbus TCP link the MBAP header. Bytes in, data out: no I/O here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardscan::modbus {

using Bytes = std::vector<std::uint8_t>;

// The function codes the master asks.
inline constexpr std::uint8_t read_coils = 1;
inline constexpr std::uint8_t read_discrete_inputs = 2;
inline constexpr std::uint8_t read_holding_registers = 3;
inline constexpr std::uint8_t read_input_registers = 4;
inline constexpr std::uint8_t report_server_id = 17;
inline constexpr std::uint8_t encapsulated_interface = 43;
// Function 43's MEI type for Read Device Identification.
inline constexpr std::uint8_t mei_read_device_identification = 14;

// An answer's function code with this bit set is an exception: the node
// refused the request, with an exception code as its only data.
inline constexpr std::uint8_t exception_flag = 0x80;

// A PDU holds at most 253 bytes (a serial frame of 256 with address and CRC).
inline constexpr std::size_t longest_pdu = 253;

// The function a code is of, or answers, its exception bit taken away.
constexpr std::uint8_t function_of(std::uint8_t code) { return static_cast<std::uint8_t>(code & ~exception_flag); }
constexpr bool is_exception(std::uint8_t code) { return (code & exception_flag) != 0; }
// Whether an answer's function code `code` answers a request of `function`:
// the same function, or its exception.
constexpr bool answers_function(std::uint8_t function, std::uint8_t code) {
  return code == function || code == (function | exception_flag);
}

// The most registers, and bits, one request may read.
inline constexpr int most_registers_at_once = 125;
inline constexpr int most_bits_at_once = 2000;

// Read Coils, Read Discrete Inputs (`count` bits), Read Holding Registers or
// Read Input Registers (`count` registers) from `first` on. Throws
// InvalidValueFailure, naming what is wrong, for a count or a range the
// function cannot read.
Bytes read_request(std::uint8_t function, int first, int count);
// Read Device Identification with `read_code` (1: the basic objects) from
// object `object_id` on. Throws InvalidValueFailure for a read code outside
// 1 to 4 or an object outside 0 to 255.
Bytes read_device_identification_request(int read_code, int object_id);
Bytes report_server_id_request();

// Throws InvalidValueFailure for a slave address outside 1 to 247.
void check_slave(int slave);

// How long a PDU whose first bytes are `pdu` (function code first) is as a
// request, or as an answer (an exception included), for the public function
// codes a line commonly carries: none while more bytes are needed to tell,
// 0 when no request (answer) of that function has these bytes.
std::optional<std::size_t> request_length(std::span<const std::uint8_t> pdu);
std::optional<std::size_t> answer_length(std::span<const std::uint8_t> pdu);

// The length of the answer PDU that `request` asks for when it reads as
// asked (functions 1 to 4), or none when only the answer itself tells.
std::optional<std::size_t> asked_answer_length(std::span<const std::uint8_t> request);
// The longest answer PDU `request` can have.
std::size_t longest_answer_length(std::span<const std::uint8_t> request);

// What an answer PDU says to `request`.
struct Answer {
  enum class Kind {
    read,            // what was asked: registers, bits or data
    exception,       // the node refused
    wrong_count,     // registers or bits, but not as many as asked
    malformed,       // its bytes contradict themselves: `fault` says how
    other_function,  // an answer to another function
  };
  Kind kind = Kind::read;
  std::vector<std::uint16_t> registers;  // functions 3 and 4
  std::vector<bool> bits;                // functions 1 and 2
  // Function 43: the data after the function code (the MEI type first).
  // Function 17: what follows the byte count.
  Bytes data;
  int exception_code = 0;  // exception
  int byte_count = 0;      // wrong_count: bytes of registers or bits the answer holds
  int function = 0;        // other_function: its function, exception bit taken away
  std::string fault;       // what is wrong, or refused, as a failure names it; empty when read
};
Answer read_answer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);

// The texts of a node's answer that is not what was asked.
std::string exception_text(int exception_code);
std::string count_text(int byte_count, int registers_asked);

}  // namespace boardscan::modbus
