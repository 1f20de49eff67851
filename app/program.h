#pragma once
// boardscan's main, shared by the program and the demo.

#include <optional>
#include <string>
#include <vector>

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// Reads the command line and runs as it says, with the real console, ports
// and master; `listed_first` (the demo's simulated installation) comes
// before the machine's own ports. Returns the exit status.
int boardscan_main(const std::vector<std::string>& arguments, const std::optional<SerialPortInfo>& listed_first);

}  // namespace boardscan
