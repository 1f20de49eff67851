#pragma once
// --expect FILE: the plan a scan is compared with, read by the program
// before the port is opened or anything is sent.

#include <ostream>
#include <string>
#include <utility>

#include "app/command_line.h"

namespace boardscan {

// Reads the plan of --expect (see read_plan_text and
// read_expected_installation) into options.expected, and the line settings
// its report was made at into options.line, each where the command line
// does not give it (options.line_from_plan then says so); for a Modbus TCP
// gateway, which drives its own line, only the time-out. A file that
// cannot be read, is no plan, names a node the scan does not ask or line
// settings no port can be driven at is one line on `err` and false.
bool read_plan(Options& options, std::ostream& err);

// The line that names the settings taken from the plan: "Line settings from
// the plan:" (or "from the plan and --timeout:" where options gave some)
// and the settings, "9600 baud, 8 data bits, even parity, 1 stop bit,
// time-out 100 ms"; for a gateway "Time-out from the plan:" and "100 ms".
std::pair<std::string, std::string> plan_settings_text(const Options& options);

}  // namespace boardscan
