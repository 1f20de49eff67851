#pragma once
// Everything boardscan's operations need from the outside world: a console,
// the keyboard, the port list, a Modbus master and a pause. Callers can give
// their own facilities (tests, other programs); RealPlatform gives the real
// ones.
//
// Threads: a platform is one thread's at a time. Its Modbus master holds one
// open port and its console one screen, and neither is guarded: two threads
// working through the same platform at once race on both. Threads that scan
// at the same time each use a platform of their own, on ports of their own.

#include <chrono>
#include <optional>
#include <string>

#include <boardscan/colour_console.h>
#include <boardscan/library.h>
#include <boardscan/modbus_master.h>
#include <boardscan/serial_port_directory.h>

namespace boardscan {

// Lines typed by the user.
class BOARDSCAN_API LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line without its line break; none when the input has ended.
  // Throws CommunicationFailure when the input cannot be read.
  virtual std::optional<std::string> read_line() = 0;
  // Whether the line was typed at a terminal, which shows it with its line
  // break. When it was not (a pipe, a file), a prompt's line stays open
  // unless the program ends it.
  virtual bool shows_typing() const { return true; }
};

// The pause after a node's answer.
class BOARDSCAN_API Pause {
 public:
  virtual ~Pause() = default;
  virtual void pause(std::chrono::milliseconds length) = 0;
};

struct Platform {
  ColourConsole& console;
  LineInput& input;
  SerialPortDirectory& ports;
  ModbusMaster& modbus;
  Pause& pause;
};

}  // namespace boardscan
