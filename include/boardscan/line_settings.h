#pragma once
// How the master drives the serial line: speed, framing and time-outs. The
// defaults are what boardscan uses when nobody says otherwise.

#include <chrono>
#include <cstddef>

namespace boardscan {

enum class Parity { none, even, odd };

struct LineSettings {
  int baud = 19200;
  int data_bits = 8;
  Parity parity = Parity::none;
  int stop_bits = 1;
  // How long a node has to begin its answer, counted as Modbus counts it:
  // from the end of the request on the wire, that is from the moment the
  // request was handed to the port plus its wire time at these settings.
  std::chrono::milliseconds response_timeout{100};
  // Silence that the line must keep before a request, so that a node still
  // talking is neither talked over nor taken for the next one's answer.
  // Zero: 20 ms, or the gap between frames where that is longer. More than
  // the gap between frames because USB adapters hand bytes over in chunks
  // up to 16 ms apart; on a line that was quiet anyway it costs nothing, as
  // it counts from the last byte heard.
  std::chrono::microseconds quiet_gap{0};

  // Bits of one character on the wire: start bit, data, parity and stop bits.
  int character_bits() const { return 1 + data_bits + (parity == Parity::none ? 0 : 1) + stop_bits; }

  // One character on the wire.
  std::chrono::microseconds character_time() const { return wire_time(1); }

  // `characters` sent back to back, rounded up to the microsecond.
  std::chrono::microseconds wire_time(std::size_t characters) const {
    if (baud <= 0) return std::chrono::microseconds{0};
    const long long bits = static_cast<long long>(characters) * character_bits();
    return std::chrono::microseconds{(1000000LL * bits + baud - 1) / baud};
  }

  // The silence that ends a frame: 3.5 character times, at least 1.75 ms.
  // Modbus counts these characters as 11 bits (8N1 keeps the place of the
  // parity bit as silence): 32 ms at 1200 baud, 2 ms at 19200.
  std::chrono::microseconds frame_gap() const {
    const int bits = character_bits() > 11 ? character_bits() : 11;
    if (baud <= 0) return std::chrono::microseconds{1750};
    const auto three_and_a_half = std::chrono::microseconds{(1000000LL * bits * 7 + 2LL * baud - 1) / (2LL * baud)};
    return three_and_a_half > std::chrono::microseconds{1750} ? three_and_a_half : std::chrono::microseconds{1750};
  }

  // Longest silence inside one answer: 20 ms, as USB adapters hand bytes
  // over in chunks up to 16 ms apart, or the gap between frames where that
  // is longer (a longer silence ends the frame in any case).
  std::chrono::microseconds byte_gap() const {
    const std::chrono::microseconds usb_chunks{20000};
    return frame_gap() > usb_chunks ? frame_gap() : usb_chunks;
  }

  // The shortest time-out in which a node can answer at all: a node keeps
  // the line quiet for the gap between frames after the request before it
  // begins its answer.
  std::chrono::milliseconds shortest_response_timeout() const {
    return std::chrono::floor<std::chrono::milliseconds>(frame_gap()) + std::chrono::milliseconds{1};
  }

  std::chrono::microseconds effective_quiet_gap() const {
    return quiet_gap.count() > 0 ? quiet_gap : byte_gap();
  }

  bool operator==(const LineSettings&) const = default;
};

}  // namespace boardscan
