#include "modbus_tcp/mbap.h"

#include <algorithm>

namespace boardscan::mbap {

namespace {

constexpr std::uint8_t read_input_registers = 4;
constexpr std::uint8_t exception_flag = 0x80;

std::uint16_t word(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

}  // namespace

Bytes read_input_registers_request(std::uint16_t transaction, std::uint8_t unit, int first, int count) {
  return {static_cast<std::uint8_t>(transaction >> 8),
          static_cast<std::uint8_t>(transaction),
          0,
          0,
          0,
          6,
          unit,
          read_input_registers,
          static_cast<std::uint8_t>(first >> 8),
          static_cast<std::uint8_t>(first),
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count)};
}

Bytes request(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  const std::size_t length = pdu.size() + 1;
  Bytes frame(header_length + pdu.size());
  frame[0] = static_cast<std::uint8_t>(transaction >> 8);
  frame[1] = static_cast<std::uint8_t>(transaction);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length);
  frame[6] = unit;
  std::copy(pdu.begin(), pdu.end(), frame.begin() + header_length);
  return frame;
}

bool Reader::feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames) {
  if (broken_) return false;
  for (const std::uint8_t byte : bytes) {
    buffer_.push_back(byte);
    if (buffer_.size() < header_length) continue;
    const std::size_t length = word(buffer_[4], buffer_[5]);
    // The protocol is 0, and the length holds the unit id and a PDU of 1 to
    // 253 bytes.
    if (buffer_[2] != 0 || buffer_[3] != 0 || length < 2 || length > longest_pdu + 1) {
      broken_ = true;
      buffer_.clear();
      return false;
    }
    if (buffer_.size() < header_length - 1 + length) continue;
    frames.push_back({word(buffer_[0], buffer_[1]), buffer_[6], Bytes(buffer_.begin() + header_length, buffer_.end())});
    buffer_.clear();
  }
  return true;
}

Answer read_answer(const Bytes& pdu, int count) {
  Answer answer;
  const int function = pdu.empty() ? 0 : pdu[0];
  if (function == (read_input_registers | exception_flag) && pdu.size() == 2) {
    answer.exception_code = pdu[1];
    answer.kind = pdu[1] == 10 || pdu[1] == 11 ? Answer::Kind::gateway_exception : Answer::Kind::exception;
    return answer;
  }
  if (function != read_input_registers) {
    answer.kind = Answer::Kind::other_function;
    answer.function = function;
    return answer;
  }
  const int byte_count = pdu.size() >= 2 ? pdu[1] : -1;
  if (byte_count != 2 * count || pdu.size() != 2 + static_cast<std::size_t>(byte_count)) {
    answer.kind = Answer::Kind::wrong_count;
    answer.byte_count = pdu.size() >= 2 ? static_cast<int>(pdu.size()) - 2 : 0;
    return answer;
  }
  for (int i = 0; i < count; ++i) {
    answer.registers.push_back(word(pdu[2 + 2 * static_cast<std::size_t>(i)], pdu[3 + 2 * static_cast<std::size_t>(i)]));
  }
  return answer;
}

}  // namespace boardscan::mbap
