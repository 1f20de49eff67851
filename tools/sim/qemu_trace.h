#pragma once
// The line settings a QEMU guest gave its 16550 UART, read from QEMU's trace
// of serial_update_parameters events. The 16550 model sees parity, which a
// pseudo-terminal between QEMU and the simulator drops.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bus_server.h"

namespace boardscan::sim {

struct TraceEvent {
  // When QEMU wrote it, since the epoch: lines begin "PID@SECONDS.MICROS:"
  // when QEMU runs with -msg timestamp=on.
  std::optional<std::chrono::microseconds> stamp;
  MasterLine line;
  bool operator==(const TraceEvent&) const = default;
};

// One line of the trace, e.g.
// "6212@1797415862.982327:serial_update_parameters baudrate=9600 parity='E' data=8 stop=1";
// none for any other line.
std::optional<TraceEvent> parse_trace_line(std::string_view line);

// Follows a trace file as QEMU writes it. The file may appear only after the
// simulator has started, and QEMU truncates it when it opens it.
class TraceFollower {
 public:
  explicit TraceFollower(std::string path);
  ~TraceFollower();
  TraceFollower(const TraceFollower&) = delete;
  TraceFollower& operator=(const TraceFollower&) = delete;

  // The latest event in the file now. QEMU flushes every line as it is
  // traced, before the guest goes on; a last line found half written is
  // waited for on the file's change notifications, for a bounded time.
  std::optional<TraceEvent> latest();
  // How long latest() has waited for half-written lines, in all.
  std::chrono::milliseconds waited() const { return waited_; }

 private:
  void open_file();
  void close_file();
  void read_new();

  std::string path_;
  int fd_ = -1;
  int notify_fd_ = -1;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::string partial_;  // a line without its end yet
  std::optional<TraceEvent> latest_;
  std::chrono::milliseconds waited_{0};
};

}  // namespace boardscan::sim
