#pragma once
// --capture FILE: every frame sent and heard written as a Wireshark capture
// (pcapng, boardscan/capture.h) as the run goes, one interface per port.
// "-" streams it to standard output, a packet at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/trace_file.h"
#include "app/trace_target.h"
#include <boardscan/exchange_record.h>
#include <boardscan/line_settings.h>
#include <boardscan/real_platform.h>

namespace boardscan {

class CaptureFile {
 public:
  // Opens `path` and writes the capture's header, before a port is chosen,
  // so that a capture that cannot be written stops the program before the
  // prompt. The same refusals as a trace's (open_trace_target): never
  // `ports`, the plan, or standard output while `standard_output_holds`
  // something; "-" is standard output itself, which must not be a terminal.
  // Throws OutputFailure.
  CaptureFile(const std::string& path, const std::string& standard_output_holds,
              const std::vector<std::string>& ports, const std::optional<std::string>& plan);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Once `device` is chosen, before anything is sent: refuses a capture that
  // is the port itself and adds the port's interface, whose number it
  // returns. Throws OutputFailure.
  std::uint32_t start(const std::string& device);

  // Writes an exchange's frames (RealPlatform::observe_exchanges), or frames
  // heard while listening (observe_listening), on `interface`, the line
  // settings named in the comment of the first packet at them. Safe from
  // several threads, each with its own platform.
  void add(std::uint32_t interface, const ExchangeRecord& exchange);
  void add(std::uint32_t interface, const HeardFrames& heard);

  // Throws OutputFailure when a write to the capture failed.
  void check() const;

 private:
  std::uint32_t add_interface(const std::string& device);
  std::chrono::microseconds since_1970(std::chrono::steady_clock::time_point at) const;
  // The comment that names `settings` when they are new on `interface`.
  std::string settings_comment(std::uint32_t interface, const LineSettings& settings);
  void write(const std::vector<std::uint8_t>& block);

  std::string path_;
  std::unique_ptr<TraceTarget> target_;
  // The same moment on both clocks: the frames' times are steady, a
  // capture's since 1970.
  std::chrono::system_clock::time_point wall_start_;
  std::chrono::steady_clock::time_point steady_start_;
  mutable std::mutex mutex_;
  std::vector<std::string> interfaces_;
  std::vector<std::optional<LineSettings>> named_;  // per interface, the settings last named
  int error_ = 0;  // errno of the first failed write
};

// Has `real`'s master hand its exchanges, and the frames it hears while
// listening, to `capture` on `interface`, the exchanges to `trace` too.
void watch_line(RealPlatform& real, CaptureFile& capture, std::uint32_t interface, TraceFile* trace = nullptr);

}  // namespace boardscan
