#pragma once
// The serial ports present on this computer.

#include <string>
#include <vector>

#include <boardscan/library.h>

namespace boardscan {

struct SerialPortInfo {
  std::string device;       // the name the port is opened by, e.g. COM3 or /dev/ttyUSB0
  std::string description;  // human-readable, e.g. "USB Serial Port"
};

class BOARDSCAN_API SerialPortDirectory {
 public:
  virtual ~SerialPortDirectory() = default;
  // The ports present, in the order the system yields them.
  // Throws CommunicationFailure when the system cannot be asked.
  virtual std::vector<SerialPortInfo> list_ports() = 0;
};

}  // namespace boardscan
