#pragma once

#include <string>

#include "bus_server.h"

namespace boardscan::sim {

// One line about a request and what the bus did about it, e.g.
// "2026-12-15 13:45:01.123 address 1 function 4 first 0 count 5 -> registers 2,0,3,8,8".
std::string log_line(const Received& request);

}  // namespace boardscan::sim
