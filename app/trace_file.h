#pragma once
// --trace FILE: every exchange on the line written to a file as it ends,
// what a technician would otherwise need a bus analyser for.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/trace_target.h"
#include <boardscan/line_settings.h>
#include <boardscan/exchange_record.h>

namespace boardscan {

class TraceFile {
 public:
  // Opens `path` (see open_trace_target), before the port is chosen, so that
  // a trace that cannot be written stops the program before the prompt.
  // The master drives the line with `line` until the scan changes it.
  // `standard_output_holds`: what goes to standard output ("the JSON
  // document", "the CSV table"); empty when it is free.
  // `scanned_port`: the port, when it is already named. `plan`: the file of
  // --expect, which the trace must not take the place of.
  // Throws OutputFailure.
  TraceFile(const std::string& path, const LineSettings& line,
            const std::string& standard_output_holds,
            const std::optional<std::string>& scanned_port, const std::optional<std::string>& plan);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Once `device` is chosen, before anything is sent: refuses a trace that
  // is the port itself, writes the heading (boardscan and its version, the
  // date and time, the port, the line settings, or with `detecting` the
  // settings tried first, and the addresses to ask). Throws OutputFailure,
  // so that a trace that cannot be written fails before the first request.
  void start(const std::string& device, const std::vector<int>& addresses, bool detecting = false);

  // Writes an exchange of the master (RealPlatform::observe_exchanges) as it
  // ends, so that a scan cut short keeps its trace; a change of the line
  // settings is written as one line before the exchanges at them.
  void add(const ExchangeRecord& exchange);

  // Throws OutputFailure when a write to the trace failed.
  void check() const;

  // Whether the trace goes to a terminal (through standard output or error).
  bool on_terminal() const { return target_->on_terminal(); }

 private:
  void write(const std::string& text);

  std::string path_;
  LineSettings line_;
  std::unique_ptr<TraceTarget> target_;
  int error_ = 0;  // errno of the first failed write
  std::optional<LineSettings> written_;  // the settings the trace last named
};

}  // namespace boardscan
