#pragma once
// A node's result as the technician reads it on the console.

#include <boardscan/colour_console.h>
#include <boardscan/scan.h>

namespace boardscan {

// An answering node: an empty line, "Boards found at MODBUS address: N", the
// register table and one line per board. A silent address: one line with
// the reason.
void print_node_result(const NodeResult& result, ColourConsole& console);

}  // namespace boardscan
