#pragma once
// Everything boardscan's operations need from the outside world. Callers can
// give their own facilities (tests, other programs); RealPlatform gives the
// real ones.

#include "platform/pause.h"
#include "platform/rtu/modbus_master.h"
#include "platform/serial/serial_port_directory.h"
#include "platform/terminal/colour_console.h"
#include "platform/terminal/line_input.h"

namespace boardscan {

struct Platform {
  ColourConsole& console;
  LineInput& input;
  SerialPortDirectory& ports;
  ModbusMaster& modbus;
  Pause& pause;
};

}  // namespace boardscan
