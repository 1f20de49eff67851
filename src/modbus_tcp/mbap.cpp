/*
 * Frames request PDUs for a gateway, cuts its byte stream back into frames, and matches each frame
 * to its request by transaction id. The id that Requests::sent gives goes into the header; place
 * looks it up in the frame that comes back and removes the entry, so a second frame with that id
 * is a stray.
 */
#include "modbus_tcp/mbap.h"

#include <algorithm>

namespace boardscan::mbap {

namespace {

std::uint16_t word(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

}  // namespace

Bytes request(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  // The length counts the unit id and the PDU, not the six bytes before them: a PDU of 5 bytes
  // gives 6 in a frame of 12. Bytes 2 and 3, the protocol, stay 0 as the vector made them.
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
    // The length's unit id is already among the seven header bytes, hence the - 1. As bytes are
    // added one at a time, the buffer ends exactly where the frame does.
    if (buffer_.size() < header_length - 1 + length) continue;
    frames.push_back({word(buffer_[0], buffer_[1]), buffer_[6], Bytes(buffer_.begin() + header_length, buffer_.end())});
    buffer_.clear();
  }
  return true;
}

std::optional<int> gateway_exception(std::span<const std::uint8_t> pdu, std::uint8_t function) {
  if (pdu.size() != 2 || !modbus::is_exception(pdu[0]) || !modbus::answers_function(function, pdu[0])) {
    return std::nullopt;
  }
  if (pdu[1] != 10 && pdu[1] != 11) return std::nullopt;
  return pdu[1];
}

std::uint16_t Requests::sent(std::uint8_t unit, std::uint8_t function) {
  if (owed_.size() >= most_owed) owed_.erase(owed_.begin());
  ++last_;
  // An id wrapped round is a new request's: the one before it so long ago
  // is given up.
  std::erase_if(owed_, [&](const Owed& owed) { return owed.transaction == last_; });
  owed_.push_back({last_, unit, function});
  current_owed_ = true;
  return last_;
}

Placed Requests::place(const Frame& frame) {
  const auto found = std::find_if(owed_.begin(), owed_.end(),
                                  [&](const Owed& owed) { return owed.transaction == frame.transaction; });
  if (found == owed_.end()) return {};
  const Owed asked = *found;
  owed_.erase(found);
  // After timed_out the last request is no longer current, so its answer is placed as an earlier
  // one's.
  const bool current = current_owed_ && asked.transaction == last_;
  if (current) current_owed_ = false;
  const bool own_unit = frame.unit == asked.unit;
  if (current) return {own_unit ? Role::answer : Role::other_unit, asked.unit};
  const bool node_answer = own_unit && !frame.pdu.empty() && modbus::answers_function(asked.function, frame.pdu[0]) &&
                           !gateway_exception(frame.pdu, asked.function);
  return {node_answer ? Role::late_answer : Role::passed_over, asked.unit};
}

}  // namespace boardscan::mbap
