#pragma once
// A node's device identification as the reports show it: the texts of its
// bytes. (Its answers are read into objects by the Modbus layer's
// modbus/identification_answer.h.) Bytes in, text out: no I/O here.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boardscan/device_identification.h>

namespace boardscan {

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
