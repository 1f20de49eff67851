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

#include "modbus/pdu.h"

namespace boardscan::mbap {

using modbus::Bytes;

constexpr std::size_t header_length = 7;

struct Frame {
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  Bytes pdu;
  bool operator==(const Frame&) const = default;
};

// A request of `unit`: the header before `pdu` (modbus/pdu.h).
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

}  // namespace boardscan::mbap
