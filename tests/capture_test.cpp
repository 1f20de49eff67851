// The blocks of a capture, byte for byte: the section header, an interface
// (its name and time resolution), and packets with their direction in the
// flags and in the RTAC serial header, their time and their comment.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boardscan/capture.h>

namespace boardscan {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Capture, SectionHeaderNamesTheProgram) {
  const Bytes expected = {
      0x0A, 0x0D, 0x0D, 0x0A,  // section header block
      0x2C, 0x00, 0x00, 0x00,  // 44 bytes
      0x4D, 0x3C, 0x2B, 0x1A,  // byte-order magic, little-endian
      0x01, 0x00, 0x00, 0x00,  // version 1.0
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // section length not known
      0x04, 0x00, 0x05, 0x00, 'b', 'o', 'a', 'r', 'd', 0x00, 0x00, 0x00,  // shb_userappl, padded
      0x00, 0x00, 0x00, 0x00,  // end of options
      0x2C, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(capture_section_header("board"), expected);
}

TEST(Capture, InterfaceIsASerialLineNamedAfterItsPort) {
  const Bytes expected = {
      0x01, 0x00, 0x00, 0x00,  // interface description block
      0x30, 0x00, 0x00, 0x00,  // 48 bytes
      0xFA, 0x00,              // LINKTYPE_RTAC_SERIAL
      0x00, 0x00,              // reserved
      0x00, 0x00, 0x00, 0x00,  // no snapshot length
      0x02, 0x00, 0x0A, 0x00, '/', 'd', 'e', 'v', '/', 't', 't', 'y', 'S', '1', 0x00, 0x00,  // if_name
      0x09, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00,  // if_tsresol: microseconds
      0x00, 0x00, 0x00, 0x00,  // end of options
      0x30, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(capture_interface("/dev/ttyS1"), expected);
}

// Rows: a frame, and the bytes of its packet block.
struct PacketCase {
  const char* name;
  std::uint32_t interface;
  std::int64_t at_us;
  CaptureDirection direction;
  Bytes frame;
  std::string comment;
  Bytes expected;
};

Bytes with_lengths(Bytes block) {
  const auto total = static_cast<std::uint32_t>(block.size());
  for (const std::size_t at : {std::size_t{4}, block.size() - 4}) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(total >> (8 * i));
  }
  return block;
}

TEST(Capture, PacketsCarryTheirTimeDirectionAndComment) {
  // 2024-05-01 12:00:00.000123 UTC: 1714564800 s = 0x6632 2EC0.
  const std::int64_t at = 1714564800LL * 1000000 + 123;
  const std::uint64_t raw = static_cast<std::uint64_t>(at);  // 0x0006_1763_39D9_307B
  const auto b = [](std::uint64_t value, int byte) { return static_cast<std::uint8_t>(value >> (8 * byte)); };
  const Bytes time_le = {b(raw, 4), b(raw, 5), b(raw, 6), b(raw, 7), b(raw, 0), b(raw, 1), b(raw, 2), b(raw, 3)};
  const Bytes rtac_time = {0x66, 0x32, 0x2E, 0xC0, 0x00, 0x00, 0x00, 0x7B};
  const auto block = [&](std::uint32_t interface, std::uint8_t length, std::uint8_t event, const Bytes& frame,
                         std::uint32_t flags, const Bytes& comment_option) {
    Bytes bytes = {0x06, 0x00, 0x00, 0x00, 0, 0, 0, 0, static_cast<std::uint8_t>(interface), 0, 0, 0};
    bytes.insert(bytes.end(), time_le.begin(), time_le.end());
    for (int twice = 0; twice < 2; ++twice) bytes.insert(bytes.end(), {length, 0, 0, 0});
    bytes.insert(bytes.end(), rtac_time.begin(), rtac_time.end());
    bytes.insert(bytes.end(), {event, 0x00, 0x00, 0x00});  // event, control lines, footer
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    bytes.insert(bytes.end(), {0x02, 0x00, 0x04, 0x00, static_cast<std::uint8_t>(flags), 0, 0, 0});
    bytes.insert(bytes.end(), comment_option.begin(), comment_option.end());
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    return with_lengths(bytes);
  };
  const Bytes request = {0x01, 0x04, 0x00, 0x00, 0x00, 0x05, 0x30, 0x09};
  const Bytes broken = {0x01, 0x04, 0x02, 0x00, 0x07, 0x00};
  const std::vector<PacketCase> cases = {
      {"a request sent: transmit, outbound", 0, at, CaptureDirection::sent, request, "",
       block(0, 20, 0x01, request, 0x2, {})},
      {"an answer heard with a broken CRC, as it was", 1, at, CaptureDirection::heard, broken, "",
       block(1, 18, 0x02, broken, 0x1, {})},
      {"a stray byte, with a comment", 2, at, CaptureDirection::heard, {0xFF}, "line settings 9600",
       block(2, 13, 0x02, {0xFF}, 0x1,
             {0x01, 0x00, 0x12, 0x00, 'l', 'i', 'n', 'e', ' ', 's', 'e', 't', 't', 'i', 'n', 'g', 's', ' ', '9', '6',
              '0', '0', 0x00, 0x00})},
  };
  for (const PacketCase& one : cases) {
    SCOPED_TRACE(one.name);
    const Bytes got = capture_packet(
        one.interface, {std::chrono::microseconds(one.at_us), one.direction, one.frame, one.comment});
    EXPECT_EQ(got.size() % 4, 0U);
    EXPECT_EQ(got, one.expected);
  }
}

}  // namespace
}  // namespace boardscan
