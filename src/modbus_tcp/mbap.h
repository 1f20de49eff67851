#pragma once
// Modbus TCP framing: the MBAP header (transaction id, protocol 0, length,
// unit id) before the PDU, no CRC. Pure: the request as bytes, and a reader
// that takes whatever the gateway sent, in any chunks, and gives whole
// frames. A peer is outside input: what the reader keeps is bounded by the
// longest frame, and a header that no Modbus TCP frame has (another
// protocol, a length of 0 or of 65535) is a verdict at once, never a wait
// for bytes that would not make sense.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardscan::mbap {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t header_length = 7;
// A PDU holds at most 253 bytes: the length field counts the unit id too.
constexpr std::size_t longest_pdu = 253;

struct Frame {
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  Bytes pdu;
  bool operator==(const Frame&) const = default;
};

// Read Input Registers (function 4) of `unit`, `count` from `first`.
Bytes read_input_registers_request(std::uint16_t transaction, std::uint8_t unit, int first, int count);

// Any request of `unit`: the header before `pdu` (function code first).
Bytes request(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu);

class Reader {
 public:
  // Takes bytes as they came; whole frames are added to `frames`. False
  // once the stream holds something that is no Modbus TCP frame: the reader
  // keeps nothing after it, as nothing after it can be framed.
  bool feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames);
  // Bytes of a frame begun and not yet whole.
  std::size_t waiting() const { return buffer_.size(); }
  bool broken() const { return broken_; }

 private:
  Bytes buffer_;
  bool broken_ = false;
};

// What a frame answering a request of `count` registers says, as the link
// reads it.
struct Answer {
  enum class Kind { registers, exception, gateway_exception, wrong_count, other_function };
  Kind kind = Kind::registers;
  std::vector<std::uint16_t> registers;
  int exception_code = 0;  // exception, gateway_exception (10 or 11)
  int byte_count = 0;      // wrong_count
  int function = 0;        // other_function
};
Answer read_answer(const Bytes& pdu, int count);

}  // namespace boardscan::mbap
