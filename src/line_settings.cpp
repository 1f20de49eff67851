// The public functions over LineSettings.
#include <boardscan/line_settings.h>

#include "modbus/character_time.h"

namespace boardscan {

// Rounding down and adding one makes the result strictly longer than the frame gap: 1750 µs gives
// 2 ms, 2006 µs gives 3 ms, and an exact 2000 µs also gives 3 ms.
std::chrono::milliseconds shortest_response_timeout(const LineSettings& settings) {
  return std::chrono::floor<std::chrono::milliseconds>(modbus::frame_gap(settings)) + std::chrono::milliseconds{1};
}

std::string line_text(const LineSettings& settings) {
  const char* parity = settings.parity == Parity::none ? "no" : settings.parity == Parity::even ? "even" : "odd";
  return std::to_string(settings.baud) + " baud, " + std::to_string(settings.data_bits) + " data bits, " + parity +
         " parity, " + std::to_string(settings.stop_bits) + (settings.stop_bits == 1 ? " stop bit" : " stop bits");
}

// Only the speed is set apart: 19200 baud, 8 data bits, even parity and 1 stop bit give "19200
// 8E1".
std::string short_line_text(const LineSettings& settings) {
  const char parity = settings.parity == Parity::none ? 'N' : settings.parity == Parity::even ? 'E' : 'O';
  return std::to_string(settings.baud) + " " + std::to_string(settings.data_bits) + parity +
         std::to_string(settings.stop_bits);
}

}  // namespace boardscan
