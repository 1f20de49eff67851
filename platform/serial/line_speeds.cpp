/*
 * Keeps one table of line speeds and looks a speed up in it by binary search.
 */
#include "platform/serial/line_speeds.h"

#include <algorithm>

namespace boardscan {

const std::vector<int>& line_speeds() {
  // New entries must keep the ascending order, or the binary search in is_line_speed can miss
  // speeds that are listed.
  static const std::vector<int> speeds = {50,     75,     110,    134,     150,     200,     300,     600,
                                          1200,   1800,   2400,   4800,    9600,    19200,   38400,   57600,
                                          115200, 230400, 460800, 500000,  576000,  921600,  1000000, 1152000,
                                          1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  return speeds;
}

bool is_line_speed(int baud) { return std::binary_search(line_speeds().begin(), line_speeds().end(), baud); }

}  // namespace boardscan
