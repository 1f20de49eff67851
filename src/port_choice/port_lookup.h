#pragma once
// Finding a serial port by its description, for programs that know their
// adapter by name rather than by device.

#include <string>
#include <vector>

#include <boardscan/serial_port_directory.h>

namespace boardscan {

// Every port whose description equals `device_description` exactly, in
// enumeration order.
std::vector<SerialPortInfo> ports_described_as(const std::string& device_description,
                                               const std::vector<SerialPortInfo>& ports);

// The descriptions of `ports` as search_serial_port_id shows them: ['USB Serial Port', ...].
std::string description_list(const std::vector<SerialPortInfo>& ports);

}  // namespace boardscan
