#pragma once
// Polls Modbus slave addresses 1 to 16 on one serial port and reports, for
// every node that answers, its registers and the boards it carries.

#include <functional>
#include <string>
#include <vector>

#include <boardscan/platform.h>
#include <boardscan/node_result.h>

namespace boardscan {

// Reads input registers 0 to 4 of each address in turn and hands each
// address's result to `on_result` as soon as it is known (after the pause
// that follows a successful read). Returns all 16 results in address order.
// Communication failures become the result of their address; an
// InvalidValueFailure ends the scan and reaches the caller. The port is
// released when the scan ends.
std::vector<NodeResult> scan_nodes(const std::string& port_name, Platform& platform,
                                   const std::function<void(const NodeResult&)>& on_result);

// Scans and prints what it found as it goes, or one line saying why an
// address stayed silent.
void scan_system_config(const std::string& port_name, Platform& platform);

}  // namespace boardscan
