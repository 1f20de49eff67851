#pragma once
// Where --trace and --capture may write: a file, a pipe, or standard output
// or error, and never a terminal or a device of its own, so that no trace
// can reach a bus. `kind` names what is written ("trace", "capture") in the
// refusals.
// One implementation per operating system.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boardscan {

class TraceTarget {
 public:
  virtual ~TraceTarget() = default;
  // Writes all of `text`, unbuffered. Returns 0, or the errno value of the
  // failure.
  virtual int write(std::string_view text) = 0;
  // Whether `device` names this very file, however it is spelt.
  virtual bool is(const std::string& device) const = 0;
  // Whether the trace shows on a terminal (standard output or error is one).
  virtual bool on_terminal() const { return false; }
};

// Opens `path` for a trace, emptying a file, or throws OutputFailure saying
// why it cannot take one: it is `scanned_port`; it is `plan`, the file
// --expect has read (the trace would take its place); a terminal or a
// device other than standard output or error; a pipe that no program reads
// (refused rather than waited on); standard output while
// `standard_output_holds` is not empty ("the JSON document" goes there); or
// the system's reason. Nothing is opened that could be a port.
std::unique_ptr<TraceTarget> open_trace_target(const std::string& path, const std::string& standard_output_holds,
                                               const std::optional<std::string>& scanned_port,
                                               const std::optional<std::string>& plan,
                                               const std::string& kind = "trace");

// Standard output itself, for `path` "-": refused while
// `standard_output_holds` is not empty, and when it is a terminal (what is
// written is no text).
std::unique_ptr<TraceTarget> open_standard_output_target(const std::string& path,
                                                         const std::string& standard_output_holds,
                                                         const std::string& kind);

// The OutputFailure for a trace (or another `kind`) that cannot be written,
// and why.
[[noreturn]] void refuse_trace(const std::string& path, const std::string& reason, const std::string& kind = "trace");

}  // namespace boardscan
