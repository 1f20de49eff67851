#include "app/trace_file.h"

#include <cerrno>
#include <system_error>

#include "terminal/quoted_text.h"
#include <boardscan/failures.h>
#include "rtu/exchange_trace.h"

namespace boardscan {

namespace {

[[noreturn]] void cannot_write(const std::string& path, int error_number) {
  std::string text = "cannot write the trace '" + escape_quoted(path) + "'";
  if (error_number != 0) text += ": " + std::generic_category().message(error_number);
  throw OutputFailure(text, false);
}

}  // namespace

TraceFile::TraceFile(const std::string& path, RtuMaster& master) : path_(path), master_(master) {
  errno = 0;
  file_.open(path, std::ios::out | std::ios::trunc);
  if (!file_) cannot_write(path, errno);
  master_.observe_exchanges([this](const ExchangeRecord& exchange) {
    // Written as each exchange ends, so that a scan cut short keeps its trace.
    file_ << trace_text(exchange) << std::flush;
  });
}

TraceFile::~TraceFile() { master_.observe_exchanges(nullptr); }

void TraceFile::check() const {
  if (!file_) cannot_write(path_, 0);
}

}  // namespace boardscan
