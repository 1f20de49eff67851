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
  // How long a node has for its answer, counted from the end of the request.
  std::chrono::milliseconds response_timeout{100};
  // Silence that the line must keep before a request, so that a node still
  // talking is not taken for the next one's answer. Zero: 3.5 character
  // times, at least 1.75 ms, as Modbus RTU defines the end of a frame.
  std::chrono::microseconds quiet_gap{0};

  // One character on the wire: start bit, data, parity and stop bits.
  std::chrono::microseconds character_time() const {
    if (baud <= 0) return std::chrono::microseconds{0};
    const int bits = 1 + data_bits + (parity == Parity::none ? 0 : 1) + stop_bits;
    return std::chrono::microseconds{(1000000LL * bits + baud - 1) / baud};
  }

  std::chrono::microseconds effective_quiet_gap() const {
    if (quiet_gap.count() > 0) return quiet_gap;
    const auto three_and_a_half = character_time() * 7 / 2;
    return three_and_a_half > std::chrono::microseconds{1750} ? three_and_a_half : std::chrono::microseconds{1750};
  }
};

}  // namespace boardscan
