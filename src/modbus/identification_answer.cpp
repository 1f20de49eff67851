#include "modbus/identification_answer.h"

#include <cstdio>

#include "modbus/pdu.h"

namespace boardscan::modbus {

namespace {

// MEI type, read code, conformity level, more follows, next object id,
// number of objects.
constexpr std::size_t page_head = 6;

// Where each announced object begins in the data, as far as the objects'
// headers can be read; the values need not be there.
struct ObjectWalk {
  std::vector<std::size_t> starts;  // each object's id, length and value begin here
  std::size_t end = 0;              // where the last object ends, once every header was read
  bool whole = false;               // every announced object's header was read
  bool past_limit = false;          // a header lies past `limit`
};

ObjectWalk walk_objects(std::span<const std::uint8_t> data, std::size_t limit) {
  ObjectWalk walk;
  std::size_t at = page_head;
  const std::size_t count = data[page_head - 1];
  for (std::size_t object = 0; object < count; ++object) {
    if (at + 2 > limit) {
      walk.past_limit = true;
      return walk;
    }
    if (at + 2 > data.size()) return walk;
    walk.starts.push_back(at);
    at += 2 + std::size_t{data[at + 1]};
  }
  walk.whole = true;
  walk.end = at;
  return walk;
}

std::string byte_text(int value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value & 0xff));
  return text;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<std::size_t> identification_answer_length(std::span<const std::uint8_t> pdu) {
  if (pdu.size() > 1 && pdu[1] != mei_read_device_identification) return 0;
  if (pdu.size() < 1 + page_head) return std::nullopt;
  // The data lies one byte into the PDU, after the function code.
  const ObjectWalk walk = walk_objects(pdu.subspan(1), longest_pdu - 1);
  if (walk.past_limit) return 0;
  if (!walk.whole) return std::nullopt;
  return 1 + walk.end <= longest_pdu ? 1 + walk.end : 0;
}

std::variant<IdentificationPage, std::string> parse_identification_page(std::span<const std::uint8_t> data) {
  if (data.size() < page_head) {
    return "the answer is too short: " + plural(data.size(), "byte", "bytes") + " after the function code";
  }
  if (data[0] != mei_read_device_identification) {
    return "the answer is of MEI type " + std::to_string(data[0]) + ", not 14";
  }
  if (data[3] != 0x00 && data[3] != 0xff) return "its \"more follows\" is " + byte_text(data[3]) + ", neither 0x00 nor 0xFF";
  IdentificationPage page;
  page.more_follows = data[3] == 0xff;
  page.next_object_id = data[4];
  const std::size_t count = data[page_head - 1];
  const ObjectWalk walk = walk_objects(data, data.size());
  for (const std::size_t at : walk.starts) {
    const std::size_t length = data[at + 1];
    if (at + 2 + length > data.size()) {
      return "object " + byte_text(data[at]) + " is " + plural(length, "byte", "bytes") + " long, past the answer's end";
    }
    const auto* value = data.data() + at + 2;
    page.objects.push_back({data[at], std::string(value, value + length)});
  }
  if (!walk.whole) return "it announces " + plural(count, "object", "objects") + " and holds " + std::to_string(walk.starts.size());
  if (walk.end != data.size()) {
    return plural(data.size() - walk.end, "byte", "bytes") + " after the last of its " + plural(count, "object", "objects");
  }
  return page;
}

}  // namespace boardscan::modbus
