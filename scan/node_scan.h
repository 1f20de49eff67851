#pragma once
// Polls Modbus slave addresses 1 to 16 on one serial port and reports, for
// every node that answers, its registers and the boards it carries.

#include <string>

#include "platform/platform.h"

namespace boardscan {

// Reads input registers 0 to 4 of each address in turn and prints what it
// found, or one line saying why an address stayed silent. Communication
// failures are reported per address; an InvalidValueFailure ends the scan
// and reaches the caller. The port is released when the scan ends.
void scan_system_config(const std::string& port_name, Platform& platform);

// The same with the real console and Modbus master.
void scan_system_config(const std::string& port_name);

}  // namespace boardscan
