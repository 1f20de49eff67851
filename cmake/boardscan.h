#pragma once
// Every operation of boardscan in one include. Each takes a Platform (the
// console, keyboard, port list, Modbus master and pause it
// works with); the overloads without one use the real facilities.

#include "console/colour_setup.h"  // set_up_colours
#include "console/port_choice.h"   // request_info, parse_port_choice
#include "console/port_list.h"     // serial_devices
#include "console/port_lookup.h"   // search_serial_port_id
#include "platform/failures.h"     // CommunicationFailure, InvalidValueFailure
#include "platform/real_platform.h"
#include "scan/board_decoding.h"   // decode_board
#include "scan/node_scan.h"        // scan_system_config
#include "scan/register_table.h"   // print_table
