#pragma once
// What the scan found out about one slave address, before it is shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/board_decoding.h"

namespace boardscan {

struct NodeResult {
  int address = 0;                        // the slave address, 1 to 16
  std::vector<std::uint16_t> registers;   // input registers 0 to 4 when the node answered
  std::vector<BoardReport> boards;        // what registers 1 to 4 describe, in register order
  std::optional<std::string> failure;     // why the address stayed silent; none when it answered

  bool answered() const { return !failure; }
};

}  // namespace boardscan
