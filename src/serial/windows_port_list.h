#pragma once
// Windows knows its serial ports in two places: SetupAPI's COM-port devices,
// which carry a friendly name, and the registry's map of the ports drivers
// have created (HARDWARE\DEVICEMAP\SERIALCOMM), which holds only the names.
// Some drivers appear only in the second. Kept apart from the system calls so
// that it can be tested anywhere.

#include <string>
#include <vector>

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// Every SetupAPI device, and every mapped port that no device names,
// described by its name; in the order of their names (COM3 before COM10).
// Where both sources name a port, the device's description wins. Port names are compared as Windows compares
// them, without regard to case; no port is listed twice.
std::vector<SerialPortInfo> windows_port_list(const std::vector<SerialPortInfo>& devices,
                                              const std::vector<std::string>& mapped_names);

}  // namespace boardscan
