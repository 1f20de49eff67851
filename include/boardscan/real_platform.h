#pragma once
// The real facilities: ANSI colours on standard output, standard input, the
// system's serial ports, the Modbus RTU master and a sleeping pause. One
// thread's at a time, like every Platform (platform.h); each thread that
// scans makes its own.

#include <boardscan/platform.h>
#include <boardscan/line_settings.h>
#include "rtu/rtu_master.h"
#include "serial/system_port_directory.h"
#include "terminal/ansi_console.h"

namespace boardscan {

class RealPlatform {
 public:
  // The master drives the line with `settings`.
  explicit RealPlatform(LineSettings settings = {}) : modbus_(settings) {}
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  Platform& platform() { return platform_; }
  // The master itself, for what only the real one does (a trace).
  RtuMaster& rtu() { return modbus_; }

 private:
  AnsiConsole console_;
  StreamLineInput input_;
  SystemPortDirectory ports_;
  RtuMaster modbus_;
  SleepPause pause_;
  Platform platform_{console_, input_, ports_, modbus_, pause_};
};

}  // namespace boardscan
