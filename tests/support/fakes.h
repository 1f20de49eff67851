#pragma once
// Stand-ins for the outside world, and a platform that captures the screen.

#include <deque>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/ansi_console.h"
#include <boardscan/platform.h>
#include <boardscan/real_platform.h>
#include "rtu/rtu_master.h"
#include "serial/serial_port.h"
#include "sleep_pause.h"
#include "support/screen.h"

namespace boardscan::testing {

class FakePortDirectory final : public SerialPortDirectory {
 public:
  std::vector<SerialPortInfo> ports;
  int calls = 0;
  std::vector<SerialPortInfo> list_ports() override {
    ++calls;
    return ports;
  }
};

// Lines as if typed at a terminal, which shows them as they are typed; the
// input ends after the last.
class TypedLines final : public LineInput {
 public:
  explicit TypedLines(std::ostream& echo) : echo_(echo) {}
  std::deque<std::string> lines;
  std::optional<std::string> read_line() override {
    if (lines.empty()) return std::nullopt;
    std::string line = lines.front();
    lines.pop_front();
    echo_ << line << '\n';
    return line;
  }

 private:
  std::ostream& echo_;
};

// Records each pause with what was on the screen when it began.
class RecordedPause final : public Pause {
 public:
  explicit RecordedPause(const std::ostringstream& screen) : screen_(screen) {}
  struct Record {
    std::chrono::milliseconds length;
    std::string screen_before;
  };
  std::vector<Record> records;
  void pause(std::chrono::milliseconds length) override { records.push_back({length, screen_.str()}); }

 private:
  const std::ostringstream& screen_;
};

// Bus tests run with a short time-out, so that a silent address costs 60 ms
// instead of 100; the failure texts follow it (see scan_lines.h).
inline LineSettings bus_test_settings() {
  LineSettings settings;
  settings.response_timeout = std::chrono::milliseconds(60);
  return settings;
}

// How the tests' masters open a port: as the program does, unless the test
// program puts another way in. The bus tests do (simulated_port.cpp): a
// port of a bus simulated in the same process waits, before it takes a read
// that found nothing for the end of a wait, until the bus has caught up, so
// that no verdict depends on when the bus's thread gets to run.
inline RtuMaster::PortOpener& test_port_opener() {
  static RtuMaster::PortOpener opener;
  return opener;
}
inline std::unique_ptr<SerialPort> open_test_port(const std::string& device, const LineSettings& settings) {
  return test_port_opener() ? test_port_opener()(device, settings) : open_serial_port(device, settings);
}

// The real console and master, with the screen captured and
// the ports, the keyboard and the pause made up.
struct TestPlatform {
  std::ostringstream output;
  AnsiConsole console{output};
  TypedLines input{output};
  FakePortDirectory ports;
  RtuMaster rtu{bus_test_settings(), open_test_port};
  RecordedPause pause{output};
  Platform platform{console, input, ports, rtu, pause};

  Screen screen() const { return read_screen(output.str()); }
};

}  // namespace boardscan::testing
