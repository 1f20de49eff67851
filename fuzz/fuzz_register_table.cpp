// The register table with arbitrary labels (escape bytes, UTF-8, anything but
// line breaks): one header, one rule and one line per row, every line
// readable by a terminal, nothing else thrown than for too few values.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "terminal/ansi_console.h"
#include <boardscan/failures.h>
#include "terminal/stream_line_input.h"
#include "sleep_pause.h"
#include "rtu/rtu_master.h"
#include <boardscan/console_operations.h>

namespace {
class NoPorts final : public boardscan::SerialPortDirectory {
 public:
  std::vector<boardscan::SerialPortInfo> list_ports() override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t first = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (data[2] << 8) | data[3];
  const std::uint32_t count = data[4] % 12;
  const std::size_t value_count = data[5] % 12;
  std::vector<boardscan::Cell> labels(1, {boardscan::Colour::yellow, {}});
  for (std::size_t i = 6; i < size; ++i) {
    if (data[i] == '\n') {
      labels.push_back({boardscan::Colour::yellow, {}});
    } else {
      labels.back().text += static_cast<char>(data[i]);
    }
  }
  std::vector<std::uint16_t> values(value_count, 65535);

  std::ostringstream screen;
  boardscan::AnsiConsole console(screen);
  std::istringstream no_input;
  boardscan::StreamLineInput input(no_input);
  NoPorts ports;
  boardscan::RtuMaster modbus;
  boardscan::SleepPause pause;
  boardscan::Platform platform{console, input, ports, modbus, pause};

  const std::size_t rows = std::min<std::size_t>(count, labels.size());
  try {
    boardscan::print_table(first, count, labels, values, platform);
  } catch (const boardscan::InvalidValueFailure&) {
    if (values.size() >= rows) std::abort();
    return 0;
  }
  std::size_t line_breaks = 0;
  for (const char c : screen.str()) line_breaks += c == '\n' ? 1 : 0;
  if (line_breaks != 2 + rows) std::abort();
  return 0;
}
