#pragma once
// --expect FILE: the plan a scan is compared with, read by the program
// before the port is opened or anything is sent.

#include <ostream>

#include "app/command_line.h"

namespace boardscan {

// Reads the plan of --expect (see read_plan_text and
// read_expected_installation) into options.expected. A file that cannot be
// read, is no plan or names a node the scan does not ask is one line on
// `err` and false.
bool read_plan(Options& options, std::ostream& err);

}  // namespace boardscan
