#pragma once
// The console front end: the serial ports as the numbered list the user
// chooses from, the greeting and the user's choice of a port, and a port
// found by its description.

#include <optional>
#include <string>
#include <vector>

#include <boardscan/colour_console.h>
#include <boardscan/library.h>
#include <boardscan/platform.h>
#include <boardscan/serial_port_directory.h>

namespace boardscan {

// The serial ports present, as the port enumerator gave them.
struct BOARDSCAN_API PortList {
  std::vector<SerialPortInfo> present;  // in the enumerator's order, nothing sorted

  // The display entries, made when shown: "\n1 -> USB Serial Port", ...
  // Control characters in a description are shown as \xNN.
  std::vector<std::string> devices() const;
  // The device names in the same order: "COM3", ...
  std::vector<std::string> ports() const;
};

// Asks the port enumerator once, keeps its order, prints nothing.
// Throws CommunicationFailure when the ports cannot be listed.
BOARDSCAN_API PortList serial_devices(Platform& platform);

// Greets the user, lists the ports, asks for one and returns its device name.
// Throws CommunicationFailure when no port is present or the input ends,
// InvalidValueFailure when the typed line is not the number of a listed port.
BOARDSCAN_API std::string request_info(Platform& platform);

// The device name of the last port, in enumeration order, whose description
// equals `device_description` exactly; none when no port matches. With
// `view_device_description` set, it also prints one uncoloured line listing
// every port's description: ['USB Serial Port', 'Communications Port'].
// Asks the port enumerator once; its CommunicationFailure passes to the caller.
BOARDSCAN_API std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                               bool view_device_description, Platform& platform);

}  // namespace boardscan
