#pragma once
// How the master drives the serial line: speed, framing and time-outs. The
// defaults are what boardscan uses when nobody says otherwise.

#include <chrono>
#include <cstddef>
#include <string>

#include <boardscan/library.h>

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
  // Zero: 20 ms, or the silence that ends a frame (3.5 characters) where
  // that is longer. More than the gap between frames because USB adapters
  // hand bytes over in chunks up to 16 ms apart; on a line that was quiet
  // anyway it costs nothing, as it counts from the last byte heard.
  std::chrono::microseconds quiet_gap{0};
  // The port in its driver's RS485 mode while it is held: the driver raises
  // RTS to turn the transceiver to send, with its own delays around the
  // request (Linux), or toggles RTS (Windows); the port's RS485 settings go
  // back as found at the end. False: they are never touched. Set when the
  // port is opened: a change applies at the next opening.
  bool rs485 = false;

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

  bool operator==(const LineSettings&) const = default;
};

// The shortest time-out in which a node can answer at all at `settings`'
// speed: a node keeps the line quiet for the silence that ends a frame (3.5
// characters, counted as Modbus counts them, of 11 bits; at least 1.75 ms)
// after the request before it begins its answer. 3 ms at 19200 baud, 33 ms
// at 1200. A shorter time-out could hear no node at all: a program that
// takes a time-out from its user checks it against this.
BOARDSCAN_API std::chrono::milliseconds shortest_response_timeout(const LineSettings& settings);

// "19200 baud, 8 data bits, no parity, 1 stop bit"
BOARDSCAN_API std::string line_text(const LineSettings& settings);

// "19200 8N1", as a list of many settings names them
BOARDSCAN_API std::string short_line_text(const LineSettings& settings);

}  // namespace boardscan
