#pragma once
// --trace FILE: every exchange on the line written to a file as it ends,
// what a technician would otherwise need a bus analyser for.

#include <fstream>
#include <string>

#include "rtu/rtu_master.h"

namespace boardscan {

class TraceFile {
 public:
  // Opens (empties) `path` and has `master` write every exchange to it.
  // Throws OutputFailure when the file cannot be written.
  TraceFile(const std::string& path, RtuMaster& master);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Throws OutputFailure when a write to the file failed.
  void check() const;

 private:
  std::string path_;
  RtuMaster& master_;
  std::ofstream file_;
};

}  // namespace boardscan
