#pragma once
// The order in which ports are listed: their names as a person reads them,
// numbers by their value, so that ttyUSB2 comes before ttyUSB10 and COM3
// before COM10. Every system's port enumerator sorts with it.

#include <string_view>
#include <vector>

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// Whether `a` comes before `b`: runs of digits compare by their value, other
// characters without regard to ASCII case; names that still tie (COM01 and
// COM1, com1 and COM1) are put in a fixed order by their bytes.
bool comes_before_by_name(std::string_view a, std::string_view b);

// Sorts `ports` by their device names in that order.
void sort_by_name(std::vector<SerialPortInfo>& ports);

}  // namespace boardscan
