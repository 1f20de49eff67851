#pragma once
// Everything boardscan's operations need from the outside world. Callers can
// give their own facilities (tests, other programs); RealPlatform gives the
// real ones.
//
// Threads: a platform is one thread's at a time. Its Modbus master holds one
// open port and its console one screen, and neither is guarded: two threads
// working through the same platform at once race on both. Threads that scan
// at the same time each use a platform of their own, on ports of their own.

#include <boardscan/pause.h>
#include <boardscan/modbus_master.h>
#include <boardscan/serial_port_directory.h>
#include <boardscan/colour_console.h>
#include <boardscan/line_input.h>

namespace boardscan {

struct Platform {
  ColourConsole& console;
  LineInput& input;
  SerialPortDirectory& ports;
  ModbusMaster& modbus;
  Pause& pause;
};

}  // namespace boardscan
