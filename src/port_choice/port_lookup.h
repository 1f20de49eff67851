#pragma once
// Finding a serial port by its description, for programs that know their
// adapter by name rather than by device.

#include <optional>
#include <string>
#include <vector>

#include <boardscan/platform.h>

namespace boardscan {

// The device name of the last port, in enumeration order, whose description
// equals `device_description` exactly; none when no port matches. With
// `view_device_description` set, it also prints one uncoloured line listing
// every port's description: ['USB Serial Port', 'Communications Port'].
// Asks the port enumerator once; its CommunicationFailure passes to the caller.
std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                 bool view_device_description, Platform& platform);

// Every port whose description equals `device_description` exactly, in
// enumeration order.
std::vector<SerialPortInfo> ports_described_as(const std::string& device_description,
                                               const std::vector<SerialPortInfo>& ports);

// The descriptions of `ports` in the form above: ['USB Serial Port', ...].
std::string description_list(const std::vector<SerialPortInfo>& ports);

}  // namespace boardscan
