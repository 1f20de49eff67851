#pragma once
// The port list as the user sees it at the prompt.

#include <string>
#include <vector>

#include <boardscan/port_list.h>

namespace boardscan {

// The display entries of `list`, except that an entry whose description
// another entry shares gets its device name after it, so that two adapters
// of the same make can be told apart: "\n2 -> USB Serial Port (/dev/ttyUSB1)".
std::vector<std::string> entries_told_apart(const PortList& list);

}  // namespace boardscan
