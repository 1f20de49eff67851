#pragma once
// Every operation of boardscan in one include, and the convenience overloads
// that work on the real facilities: ANSI colours on standard output,
// standard input, the system's serial ports and the Modbus RTU master.
//
// Each operation also comes with a Platform parameter (console, keyboard,
// port list, Modbus master, pause), through which a program gives its own.
//
// Threads: a Platform, and the RealPlatform behind it, belongs to one thread
// at a time; operations on one platform from two threads at once race on its
// open port and its console. Threads that scan at the same time each make
// their own RealPlatform (or Platform), on different ports. The overloads
// below make a fresh RealPlatform per call, so any thread may call them, on
// ports that no other thread is scanning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/colour_console.h>         // Colour, Cell, ColourConsole, ColourChoice, set_up_colours
#include <boardscan/failures.h>               // CommunicationFailure, InvalidValueFailure
#include <boardscan/library.h>                // library_version, BOARDSCAN_API
#include <boardscan/line_settings.h>          // LineSettings
#include <boardscan/modbus_master.h>          // ModbusMaster, ModbusNode
#include <boardscan/platform.h>               // Platform, LineInput, Pause
#include <boardscan/port_choice.h>            // serial_devices, request_info, search_serial_port_id
#include <boardscan/real_platform.h>          // RealPlatform, restore_ports_on_signals
#include <boardscan/result_json.h>            // json_report
#include <boardscan/result_text.h>            // print_node_result
#include <boardscan/scan.h>                   // scan_nodes, scan_system_config, print_table, decode_board,
                                              // detect_line_settings
#include <boardscan/serial_port_directory.h>  // SerialPortDirectory, SerialPortInfo

namespace boardscan {

// Greets the user, lists the ports, asks for one and returns its device name.
BOARDSCAN_API std::string request_info();

// The serial ports present, as the numbered list the user chooses from.
BOARDSCAN_API PortList serial_devices();

// The device name of the last port described exactly as `device_description`.
BOARDSCAN_API std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                               bool view_device_description = false);

// Scans addresses 1 to 16 on `port_name` at the default line settings and
// prints what it found as it goes.
BOARDSCAN_API void scan_system_config(const std::string& port_name);

// A run of registers as a coloured table on standard output.
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers);

}  // namespace boardscan
