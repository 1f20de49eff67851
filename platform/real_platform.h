#pragma once
// The real facilities: ANSI colours on standard output, standard input,
// libserialport, the Modbus RTU master, the text table and a sleeping pause.

#include "platform/terminal/ansi_console.h"
#include "platform/serial/system_port_directory.h"
#include "platform/platform.h"
#include "platform/rtu/rtu_master.h"
#include "platform/terminal/text_table.h"

namespace boardscan {

class RealPlatform {
 public:
  RealPlatform() = default;
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  Platform& platform() { return platform_; }

 private:
  AnsiConsole console_;
  StreamLineInput input_;
  SystemPortDirectory ports_;
  RtuMaster modbus_;
  TextTableRenderer tables_;
  SleepPause pause_;
  Platform platform_{console_, input_, ports_, modbus_, tables_, pause_};
};

}  // namespace boardscan
