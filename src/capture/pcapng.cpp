// The blocks of a pcapng file, written little-endian, as the section
// header's byte-order magic says.

#include <boardscan/capture.h>

#include <algorithm>

namespace boardscan {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t section_header_type = 0x0A0D0D0A;
constexpr std::uint32_t interface_description_type = 0x00000001;
constexpr std::uint32_t enhanced_packet_type = 0x00000006;
constexpr std::uint32_t byte_order_magic = 0x1A2B3C4D;

// Option codes.
constexpr std::uint16_t opt_endofopt = 0;
constexpr std::uint16_t opt_comment = 1;
constexpr std::uint16_t shb_userappl = 4;
constexpr std::uint16_t if_name = 2;
constexpr std::uint16_t if_tsresol = 9;
constexpr std::uint16_t epb_flags = 2;

// The RTAC serial header's event types.
constexpr std::uint8_t data_tx_start = 0x01;
constexpr std::uint8_t data_rx_start = 0x02;

// epb_flags: the direction in its two lowest bits.
constexpr std::uint32_t inbound = 0x1;
constexpr std::uint32_t outbound = 0x2;

void put16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& bytes, std::uint32_t value) {
  put16(bytes, static_cast<std::uint16_t>(value));
  put16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void put32_big_endian(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void pad(Bytes& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

void put_option(Bytes& bytes, std::uint16_t code, std::span<const std::uint8_t> value) {
  put16(bytes, code);
  put16(bytes, static_cast<std::uint16_t>(value.size()));
  bytes.insert(bytes.end(), value.begin(), value.end());
  pad(bytes);
}

void put_option(Bytes& bytes, std::uint16_t code, const std::string& text) {
  // An option's length is 16 bits: a longer text is cut.
  const std::size_t length = std::min<std::size_t>(text.size(), 0xFFFF);
  put_option(bytes, code, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), length));
}

// `body` between the block's type and total length and the total length again.
Bytes block(std::uint32_t type, Bytes body) {
  pad(body);
  Bytes bytes;
  const auto total = static_cast<std::uint32_t>(body.size() + 12);
  bytes.reserve(total);
  put32(bytes, type);
  put32(bytes, total);
  bytes.insert(bytes.end(), body.begin(), body.end());
  put32(bytes, total);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> capture_section_header(const std::string& application) {
  Bytes body;
  put32(body, byte_order_magic);
  put16(body, 1);  // version 1.0
  put16(body, 0);
  put32(body, 0xFFFFFFFF);  // the section's length is not known: it is written as it goes
  put32(body, 0xFFFFFFFF);
  put_option(body, shb_userappl, application);
  put32(body, opt_endofopt);
  return block(section_header_type, std::move(body));
}

std::vector<std::uint8_t> capture_interface(const std::string& name) {
  Bytes body;
  put16(body, capture_link_type);
  put16(body, 0);  // reserved
  put32(body, 0);  // no snapshot length: every byte is kept
  put_option(body, if_name, name);
  const std::uint8_t microseconds = 6;
  put_option(body, if_tsresol, std::span(&microseconds, 1));
  put32(body, opt_endofopt);
  return block(interface_description_type, std::move(body));
}

std::vector<std::uint8_t> capture_packet(std::uint32_t interface, const CapturedFrame& frame) {
  const bool sent = frame.direction == CaptureDirection::sent;
  const auto at = static_cast<std::uint64_t>(frame.at.count());
  Bytes data;
  data.reserve(12 + frame.bytes.size());
  put32_big_endian(data, static_cast<std::uint32_t>(at / 1000000));
  put32_big_endian(data, static_cast<std::uint32_t>(at % 1000000));
  data.push_back(sent ? data_tx_start : data_rx_start);
  data.push_back(0);  // control lines: not known
  data.push_back(0);  // footer
  data.push_back(0);
  data.insert(data.end(), frame.bytes.begin(), frame.bytes.end());

  Bytes body;
  put32(body, interface);
  put32(body, static_cast<std::uint32_t>(at >> 32));
  put32(body, static_cast<std::uint32_t>(at));
  put32(body, static_cast<std::uint32_t>(data.size()));  // captured
  put32(body, static_cast<std::uint32_t>(data.size()));  // on the line
  body.insert(body.end(), data.begin(), data.end());
  pad(body);
  Bytes flags;
  put32(flags, sent ? outbound : inbound);
  put_option(body, epb_flags, flags);
  if (!frame.comment.empty()) put_option(body, opt_comment, frame.comment);
  put32(body, opt_endofopt);
  return block(enhanced_packet_type, std::move(body));
}

}  // namespace boardscan
