#pragma once
// A node's device identification as it comes off the bus: the answer to
// Read Device Identification read into objects, whatever the node sent, and
// the texts the reports show of it. Bytes in, data out: no I/O here.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boardscan/device_identification.h>

namespace boardscan {

// One answer to Read Device Identification: its objects, and whether more
// follow from `next_object_id` on.
struct IdentificationPage {
  std::vector<IdentificationObject> objects;
  bool more_follows = false;
  int next_object_id = 0;
};

// Reads an answer's data (after the function code: MEI type, read code,
// conformity level, more follows, next object id, number of objects, then
// each object's id, length and value). Returns the page, or one line
// saying why it cannot be read: too short, another MEI type, a "more
// follows" that is neither 0x00 nor 0xFF, an object that runs past the
// answer, fewer or more bytes than its objects hold.
std::variant<IdentificationPage, std::string> parse_identification_page(std::span<const std::uint8_t> data);

// "0A FF 52 49 4F": each byte as two hexadecimal digits, a blank between
// bytes when `spaced`, none otherwise.
std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced);

// What Report Server ID's data says, as a technician reads it: the server
// id, the run indicator (on, off, or its byte), and the rest of the bytes as
// they are (escaping is the screen's business).
struct ServerIdText {
  std::string server_id;      // "0x0A"; empty when the data is empty
  std::string run_indicator;  // "on", "off" or "0x12"; empty when the data holds no second byte
  std::string rest;           // the bytes after those two
};
ServerIdText server_id_text(std::span<const std::uint8_t> data);

}  // namespace boardscan
