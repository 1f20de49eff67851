#pragma once
// Modbus TCP framing: the MBAP header (transaction id, protocol 0, length,
// unit id) before the PDU, no CRC. Pure: the request as bytes, and a reader
// that takes whatever the gateway sent, in any chunks, and gives whole
// frames. A peer is outside input: what the reader keeps is bounded by the
// longest frame, and a header that no Modbus TCP frame has (another
// protocol, a length of 0 or of 65535) is a verdict at once, never a wait
// for bytes that would not make sense. What each frame answers, among the
// requests still owed an answer, is pure as well (`Requests`).

#include <cstddef>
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

// The gateway's own exception in `pdu`, an answer to `function`: 10 (no
// path to the node) or 11 (the node did not respond); none for anything else.
std::optional<int> gateway_exception(std::span<const std::uint8_t> pdu, std::uint8_t function);

// What a frame from the gateway is, among the requests sent on the
// connection and not answered yet. A gateway answers every request, one at a
// time and in turn: when its own wait for a silent node is longer than the
// master's time-out, the answers of the requests sent meanwhile come after
// their time-outs, and their transaction ids tell whose they are.
enum class Role {
  answer,        // the answer to the request being made, from the unit asked
  other_unit,    // the answer to the request being made, for another unit
  late_answer,   // an earlier request's answer from its node (of its function, a refusal included)
  passed_over,   // an earlier request's answer that is not its node's: the gateway's exception 10
                 // or 11, one for another unit or of another function
  stray,         // a transaction no request is owed an answer for (answered already, or never sent)
};

struct Placed {
  Role role = Role::stray;
  int unit_asked = -1;  // the unit its request asked; -1 for a stray frame
};

// The requests sent on one connection that are owed an answer. The last one
// sent is the request being made until its answer comes.
class Requests {
 public:
  // A request to `unit` of `function` is sent: its transaction id, the one
  // after the last (0 after 65535).
  std::uint16_t sent(std::uint8_t unit, std::uint8_t function);
  // The request being made got no answer in time: its answer, should it
  // come, is late.
  void timed_out() { current_owed_ = false; }
  // What `frame` is; its request is owed nothing from now on.
  Placed place(const Frame& frame);
  std::size_t owed() const { return owed_.size(); }
  // The connection is closed: its requests will not be answered.
  void forget() {
    owed_.clear();
    current_owed_ = false;
  }

  // A gateway that never answers is owed at most this many answers: the
  // oldest is given up for a new one.
  static constexpr std::size_t most_owed = 256;

 private:
  struct Owed {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
  };
  std::vector<Owed> owed_;  // in the order sent
  std::uint16_t last_ = 0;
  bool current_owed_ = false;  // the last one sent is still owed
};

}  // namespace boardscan::mbap
