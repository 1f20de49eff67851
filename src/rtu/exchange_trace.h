#pragma once
// An exchange as a technician reads it in a trace: what was on the line,
// frame by frame, with its time and what the master took it for.

#include <string>

#include "rtu/rtu_master.h"

namespace boardscan {

// A heading line, then one line per frame, e.g.
//   address 1: registers read
//        0.0 ms  request       01 04 00 00 00 05 30 09
//        6.4 ms  answer        01 04 0A 00 02 ...
// Times count from the request; frames heard while waiting for a quiet line
// before it have negative times.
// Of a flood, only what the record kept is shown, then a line
// "N bytes not shown" for the rest.
std::string trace_text(const ExchangeRecord& exchange);

}  // namespace boardscan
