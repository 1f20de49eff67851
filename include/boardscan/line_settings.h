#pragma once
// How the master drives the serial line: speed, framing and time-outs. The
// defaults are what boardscan uses when nobody says otherwise.

#include <chrono>

namespace boardscan {

enum class Parity { none, even, odd };

struct LineSettings {
  int baud = 19200;
  int data_bits = 8;
  Parity parity = Parity::none;
  int stop_bits = 1;
  // How long a node has to begin its answer, counted from the moment the
  // request is handed to the port (as Modbus masters commonly count it); at
  // low line speeds the request's own wire time comes out of it.
  std::chrono::milliseconds response_timeout{100};
  // Silence that the line must keep before a request, so that a node still
  // talking is neither talked over nor taken for the next one's answer.
  // Zero: 20 ms, or the gap between frames where that is longer. More than
  // the gap between frames because USB adapters hand bytes over in chunks
  // up to 16 ms apart; on a line that was quiet anyway it costs nothing, as
  // it counts from the last byte heard.
  std::chrono::microseconds quiet_gap{0};

  // One character on the wire: start bit, data, parity and stop bits.
  std::chrono::microseconds character_time() const {
    if (baud <= 0) return std::chrono::microseconds{0};
    const int bits = 1 + data_bits + (parity == Parity::none ? 0 : 1) + stop_bits;
    return std::chrono::microseconds{(1000000LL * bits + baud - 1) / baud};
  }

  // The silence that ends a frame: 3.5 character times, at least 1.75 ms.
  std::chrono::microseconds frame_gap() const {
    const auto three_and_a_half = character_time() * 7 / 2;
    return three_and_a_half > std::chrono::microseconds{1750} ? three_and_a_half : std::chrono::microseconds{1750};
  }

  std::chrono::microseconds effective_quiet_gap() const {
    if (quiet_gap.count() > 0) return quiet_gap;
    const std::chrono::microseconds usb_chunks{20000};
    return frame_gap() > usb_chunks ? frame_gap() : usb_chunks;
  }
};

}  // namespace boardscan
