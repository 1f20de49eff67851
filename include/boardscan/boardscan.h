#pragma once
// Every operation of boardscan in one include.
//
// Each operation takes a Platform (console, keyboard, port list, Modbus
// master, pause), through which a program gives its own facilities, or a
// ModbusMaster alone; RealPlatform gives the real ones. The operations of
// console_operations.h, and serial_devices, also come without a platform:
// those make a fresh RealPlatform per call.
//
// Threads: a Platform, and the RealPlatform behind it, belongs to one thread
// at a time; operations on one platform from two threads at once race on its
// open port and its console. Threads that scan at the same time each make
// their own RealPlatform (or Platform), on different ports.

#include <boardscan/boards.h>                  // BoardReport, decode_board
#include <boardscan/bus_health.h>              // BusHealth, diagnose, Diagnosis
#include <boardscan/bus_listening.h>           // listen_to_bus, BusListening
#include <boardscan/capture.h>                 // capture_section_header, capture_interface, capture_packet
#include <boardscan/colour_console.h>          // Colour, Cell, ColourConsole, ColourChoice, set_up_colours
#include <boardscan/console_operations.h>      // request_info, search_serial_port_id, scan_system_config,
                                               // print_table, devices
#include <boardscan/device_identification.h>   // identify_node, DeviceIdentification
#include <boardscan/exchange_record.h>         // ExchangeRecord, exchange_text
#include <boardscan/failures.h>                // CommunicationFailure, InvalidValueFailure, PortFailure
#include <boardscan/installation_plan.h>       // read_expected_installation, compare_installation
#include <boardscan/library.h>                 // library_version, BOARDSCAN_API
#include <boardscan/line_detection.h>          // detect_line_settings, Detection
#include <boardscan/line_settings.h>           // LineSettings, line_text, shortest_response_timeout
#include <boardscan/modbus_master.h>           // ModbusMaster, ModbusNode
#include <boardscan/platform.h>                // Platform, LineInput, Pause
#include <boardscan/port_list.h>               // PortList, serial_devices
#include <boardscan/real_platform.h>           // RealPlatform, restore_ports_on_signals
#include <boardscan/register_map.h>            // map_registers, RegisterMapSearch, RegisterMap
#include <boardscan/result_csv.h>              // csv_report, csv_health_report
#include <boardscan/result_json.h>             // json_report, json_listening_report
#include <boardscan/result_text.h>             // print_node_result, print_differences, print_listening,
                                               // print_health
#include <boardscan/scan.h>                    // scan_nodes, NodeResult
#include <boardscan/serial_port_directory.h>   // SerialPortDirectory, SerialPortInfo
