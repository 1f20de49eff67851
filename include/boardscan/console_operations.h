#pragma once
// The operations that talk with a user on a console: the greeting and the
// choice of a port, the lookup by description that can show every port's
// description, the scan that prints what it finds as it goes, and the
// register table. The data they work on (the port list, the scan's results)
// comes from port_list.h and scan.h, which print nothing.
//
// Each comes with a Platform parameter (console, keyboard, port list,
// Modbus master, pause), through which a program gives its own facilities,
// and without one: ANSI colours on standard output, standard input, the
// system's serial ports and the real Modbus master, a fresh RealPlatform
// per call, so that any thread may call them, on ports no other thread is
// scanning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/colour_console.h>
#include <boardscan/library.h>
#include <boardscan/platform.h>
#include <boardscan/port_list.h>

namespace boardscan {

// The display entries of `list`, made when shown: "\n1 -> USB Serial Port",
// ... Control characters in a description are shown as \xNN.
BOARDSCAN_API std::vector<std::string> devices(const PortList& list);

// Greets the user, lists the ports, asks for one and returns its device name.
// Throws CommunicationFailure when no port is present or the input ends,
// InvalidValueFailure when the typed line is not the number of a listed port.
BOARDSCAN_API std::string request_info(Platform& platform);
BOARDSCAN_API std::string request_info();

// The device name of the last port, in enumeration order, whose description
// equals `device_description` exactly; none when no port matches. With
// `view_device_description` set, it also prints one uncoloured line listing
// every port's description: ['USB Serial Port', 'Communications Port'].
// Asks the port enumerator once; its CommunicationFailure passes to the caller.
BOARDSCAN_API std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                               bool view_device_description, Platform& platform);
BOARDSCAN_API std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                               bool view_device_description = false);

// Scans addresses 1 to 16 on `port_name` (scan_nodes, scan.h) and prints
// what it found as it goes, or one line saying why an address stayed
// silent. Without a platform, at the default line settings.
BOARDSCAN_API void scan_system_config(const std::string& port_name, Platform& platform);
BOARDSCAN_API void scan_system_config(const std::string& port_name);

// Prints a table of registers register_address .. register_address +
// register_count - 1 named by `labels` (each shown in its own colour), with
// `registers` as their values, followed by a line break. There are as many
// rows as the shorter of the register run and the labels. Throws
// InvalidValueFailure when there are fewer values than rows.
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers,
                               ColourConsole& console);
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers,
                               Platform& platform);
// On standard output.
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers);

}  // namespace boardscan
