/*
 * Asks a node who it is, and gives identification bytes and object ids their texts. identify_node
 * reads the basic objects in one or more exchanges, turns to Report Server ID when the node
 * refuses the very first one as an unknown function, and turns communication failures into a
 * result of kind failed instead of letting them out. The names made here are also what a report is
 * read back by, so identification_object_name and object_id_of_name have to stay each other's
 * inverse.
 */
#include "scan/identification.h"

#include <algorithm>
#include <cstdio>

#include <boardscan/failures.h>
#include "modbus/identification_answer.h"

namespace boardscan {

namespace {

constexpr int basic_objects = 1;       // read code 1: VendorName, ProductCode, MajorMinorRevision
constexpr int last_basic_object = 2;
constexpr int illegal_function = 1;

// The place in the list is the object id, 0 to 6, so the order must not change.
const char* const standard_names[] = {"VendorName", "ProductCode",  "MajorMinorRevision", "VendorUrl",
                                      "ProductName", "ModelName", "UserApplicationName"};

// Only the low byte is shown, always as four characters: 10 gives "0x0A".
std::string byte_text(int value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value & 0xff));
  return text;
}

DeviceIdentification failed(DeviceIdentification so_far, std::string why) {
  so_far.kind = IdentificationKind::failed;
  so_far.failure = std::move(why);
  return so_far;
}

// Function 43 refused with exception 1: Report Server ID instead.
DeviceIdentification server_id_of(ModbusNode& node) {
  DeviceIdentification identification;
  NodeAnswer answer = node.report_server_id();
  if (answer.exception_code != 0) return identification;  // refuses both: none
  identification.kind = IdentificationKind::server_id;
  identification.server_id = std::move(answer.data);
  return identification;
}

// Fills `identification` as answers come, so that a failure keeps the
// objects read before it.
DeviceIdentification objects_of(ModbusNode& node, DeviceIdentification& identification) {
  int object_id = 0;
  // The object asked rises with each answer and ends at the last basic one,
  // so a node saying "more follows" for ever costs three exchanges at most.
  for (;;) {
    const NodeAnswer answer = node.read_device_identification(basic_objects, object_id);
    if (answer.exception_code != 0) {
      // Exception 1 means an unknown function only on the first request. Once the node has
      // answered one page, a refusal is a failure and the objects read so far are kept.
      if (object_id == 0 && answer.exception_code == illegal_function) return server_id_of(node);
      return failed(std::move(identification), "the node refused to read device identification from object " +
                                                   byte_text(object_id) + ": exception " +
                                                   std::to_string(answer.exception_code));
    }
    auto page = modbus::parse_identification_page(answer.data);
    if (const std::string* why = std::get_if<std::string>(&page)) {
      return failed(std::move(identification), "malformed identification answer: " + *why);
    }
    for (modbus::ObjectRead& object : std::get<modbus::IdentificationPage>(page).objects) {
      // A node may send an object again on a later page; the first value heard stays.
      const bool known = std::any_of(identification.objects.begin(), identification.objects.end(),
                                     [&](const IdentificationObject& held) { return held.id == object.id; });
      if (!known) identification.objects.push_back({object.id, std::move(object.value)});
    }
    const modbus::IdentificationPage& read = std::get<modbus::IdentificationPage>(page);
    // A next object of 3 or more lies past the basic ones, so the reading ends there even if more
    // follows.
    if (!read.more_follows || read.next_object_id > last_basic_object) break;
    // The next object has to be higher than the one just asked, or the loop might never end: after
    // asking 1, a node naming 1 or 0 fails here.
    if (read.next_object_id <= object_id) {
      return failed(std::move(identification), "the node says more objects "
                                               "follow from " + byte_text(read.next_object_id) +
                                               ", which was asked already");
    }
    object_id = read.next_object_id;
  }
  identification.kind = IdentificationKind::objects;
  return identification;
}

}  // namespace

std::string identification_object_name(int id) {
  if (id >= 0 && static_cast<std::size_t>(id) < std::size(standard_names)) return standard_names[id];
  return byte_text(id);
}

// Tries the name of each id in turn, so only the exact spelling is found: "0x0a" is none, and
// neither is "0x01", since id 1 goes by "ProductCode".
std::optional<int> object_id_of_name(const std::string& name) {
  for (int id = 0; id <= 255; ++id) {
    if (identification_object_name(id) == name) return id;
  }
  return std::nullopt;
}

std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    (void)std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
    if (spaced && !text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

// Copes with data of any length: 0A FF 52 49 gives "0x0A", "on" and "RI", while 0A alone leaves
// the last two empty.
ServerIdText server_id_text(std::span<const std::uint8_t> data) {
  ServerIdText text;
  if (data.empty()) return text;
  text.server_id = byte_text(data[0]);
  if (data.size() < 2) return text;
  text.run_indicator = data[1] == 0xff ? "on" : data[1] == 0x00 ? "off" : byte_text(data[1]);
  text.rest.assign(data.begin() + 2, data.end());
  return text;
}

DeviceIdentification identify_node(ModbusNode& node) {
  // Lives outside the try so that objects already read are still here when an exchange throws.
  DeviceIdentification identification;
  try {
    return objects_of(node, identification);
  } catch (const CommunicationFailure& failure) {
    return failed(std::move(identification), failure.what());
  } catch (const InvalidValueFailure&) {
    return {};  // this master cannot ask: like a node without identification
  }
}

}  // namespace boardscan
