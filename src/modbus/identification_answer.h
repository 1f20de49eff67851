#pragma once
// Read Device Identification's answer (function 43, MEI type 14): the one
// walk over its objects, which tells both how long the answer is (a serial
// link learns where the frame ends from it) and what the objects are. Its
// data after the function code: MEI type, read code, conformity level, more
// follows, next object id, number of objects, then each object's id, length
// and value. Bytes in, data out: no I/O here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace boardscan::modbus {

// The length of the answer PDU (function code first) whose first bytes are
// `pdu`, as its objects tell: none while more bytes are needed, 0 when they
// cannot begin one (another MEI type, or objects that run past the longest
// PDU).
std::optional<std::size_t> identification_answer_length(std::span<const std::uint8_t> pdu);

// One object as the node sent it.
struct ObjectRead {
  int id = 0;
  std::string value;
  bool operator==(const ObjectRead&) const = default;
};

// One answer: its objects, and whether more follow from `next_object_id` on.
struct IdentificationPage {
  std::vector<ObjectRead> objects;
  bool more_follows = false;
  int next_object_id = 0;
};

// Reads an answer's data (after the function code). Returns the page, or
// one line saying what is wrong with the answer: too short, another MEI
// type, a "more follows" that is neither 0x00 nor 0xFF, an object that runs
// past the answer, fewer or more bytes than its objects hold.
std::variant<IdentificationPage, std::string> parse_identification_page(std::span<const std::uint8_t> data);

}  // namespace boardscan::modbus
