#include "modbus_tcp/mbap.h"

#include <algorithm>

namespace boardscan::mbap {

namespace {

std::uint16_t word(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

}  // namespace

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
    if (buffer_[2] != 0 || buffer_[3] != 0 || length < 2 || length > modbus::longest_pdu + 1) {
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

}  // namespace boardscan::mbap
