/*
 * Holds one ascending table of speeds, built on first use; the membership test binary-searches it,
 * so order matters.
 */
#include "serial/line_speeds.h"

#include <algorithm>

namespace boardscan {

const std::vector<int>& line_speeds() {
  static const std::vector<int> speeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  return speeds;
}

bool is_line_speed(int baud) { return std::binary_search(line_speeds().begin(), line_speeds().end(), baud); }

}  // namespace boardscan
