#pragma once
// The serial ports present, as the numbered list the user chooses from.

#include <string>
#include <vector>

#include <boardscan/platform.h>

namespace boardscan {

struct PortList {
  std::vector<std::string> devices;  // display entries: "\n1 -> USB Serial Port", ...
  std::vector<std::string> ports;    // device names in the same order: "COM3", ...
};

// Asks the port enumerator once, keeps its order, prints nothing. Control
// characters in a description are shown as \xNN.
// Throws CommunicationFailure when the ports cannot be listed.
PortList serial_devices(Platform& platform);

}  // namespace boardscan
