#pragma once
// A capture of a serial line for Wireshark: a pcapng file (pcapng is a
// sequence of blocks) whose packets are the frames sent and heard, with the
// RTAC serial link type (LINKTYPE_RTAC_SERIAL), which Wireshark dissects
// without set-up and decodes as Modbus RTU with "Decode As" (RTAC Serial
// payload as Modbus RTU). Each function gives a block as bytes, to be
// written in order: the section header first, then an interface before the
// packets on it. Pure: nothing is written or read.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boardscan/library.h>

namespace boardscan {

// LINKTYPE_RTAC_SERIAL: each packet begins with a 12-byte header (the time
// as seconds and microseconds since 1970, big-endian; the event type; the
// control lines; two bytes of footer), then the bytes of the line.
inline constexpr std::uint16_t capture_link_type = 250;

enum class CaptureDirection {
  sent,   // boardscan sent it: a transmit event, outbound
  heard,  // boardscan heard it: a receive event, inbound
};

// One frame on the line, as one packet.
struct CapturedFrame {
  // When its first byte was on the line, since 1970 (UTC).
  std::chrono::microseconds at{};
  CaptureDirection direction = CaptureDirection::heard;
  std::span<const std::uint8_t> bytes;
  // The packet's comment (UTF-8); none when empty.
  std::string comment;
};

// The section header block, naming `application` ("boardscan 1.2.0") as
// the program that wrote it.
BOARDSCAN_API std::vector<std::uint8_t> capture_section_header(const std::string& application);

// An interface description block: one serial line, named `name` (the port),
// with time stamps in microseconds. Interfaces are numbered from 0 in the
// order their blocks are written.
BOARDSCAN_API std::vector<std::uint8_t> capture_interface(const std::string& name);

// An enhanced packet block: `frame` on interface `interface`, its direction
// in the packet's flags and in the RTAC serial header's event type.
BOARDSCAN_API std::vector<std::uint8_t> capture_packet(std::uint32_t interface, const CapturedFrame& frame);

}  // namespace boardscan
