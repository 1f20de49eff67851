#pragma once
// The serial ports present, in the enumerator's order, as the list a user
// chooses from.

#include <string>
#include <vector>

#include <boardscan/library.h>
#include <boardscan/platform.h>
#include <boardscan/serial_port_directory.h>

namespace boardscan {

// The serial ports present, as the port enumerator gave them. Their display
// entries, as the user sees them, are devices(list) (console_operations.h).
struct BOARDSCAN_API PortList {
  std::vector<SerialPortInfo> present;  // in the enumerator's order, nothing sorted

  // The device names in the same order: "COM3", ...
  std::vector<std::string> ports() const;
};

// Asks the port enumerator once, keeps its order, prints nothing.
// Throws CommunicationFailure when the ports cannot be listed.
BOARDSCAN_API PortList serial_devices(Platform& platform);
// The same on the system's serial ports.
BOARDSCAN_API PortList serial_devices();

}  // namespace boardscan
