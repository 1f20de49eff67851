#pragma once
// The serial ports of a Linux system, as sysfs tells them, without opening
// any. libserialport's own list opens every port of the 8250 driver to see
// whether it exists, which pulses DTR and RTS on each: a device on such a
// line may take that for a signal, and the line is not ours.

#include <string>
#include <vector>

namespace boardscan {

// Device names (/dev/ttyUSB0, ...) of the ttys under `sysfs_ttys` (normally
// /sys/class/tty) that belong to a device and have a node under `dev`, in the
// order of their names (port_name_order.h), not the directory's. A port that the 8250 driver keeps only as a
// placeholder (its `type` is 0, no UART behind it) is left out.
std::vector<std::string> sysfs_serial_ports(const std::string& sysfs_ttys = "/sys/class/tty",
                                            const std::string& dev = "/dev");

}  // namespace boardscan
