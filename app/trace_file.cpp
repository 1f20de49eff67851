/*
 * Keeps a running text record of bus exchanges: a heading, then the exchanges in the order they
 * are handed over. start() has to run before add(), because it writes the heading and decides
 * which line settings count as already named. Both write through one private method that remembers
 * the first error and drops all text after it. start() turns such an error into an OutputFailure
 * at once; after add() the caller has to ask check().
 */
#include "app/trace_file.h"

#include <ctime>
#include <system_error>

#include "app/address_list.h"
#include "app/command_line.h"
#include "terminal/quoted_text.h"
#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>

namespace boardscan {

namespace {

// "2024-05-01 14:03:07 +0200"
std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  (void)localtime_s(&local, &now);
#else
  (void)localtime_r(&now, &local);
#endif
  // The form shown above takes 25 characters and a terminating null, so 40 bytes leave room.
  char text[40] = {};
  (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

std::string settings_text(const LineSettings& line) {
  return line_text(line) + "; time-out " + std::to_string(line.response_timeout.count()) + " ms";
}

std::string heading(const std::string& device, const LineSettings& line, const std::vector<int>& addresses,
                    bool detecting) {
  return "boardscan " + std::string(library_version()) + " trace, " + local_time_now() + "\n" + "port " +
         escape_controls(device) + ": " + (detecting ? "line settings to be detected, from " : "") +
         settings_text(line) + "\n" + "addresses " + address_list_text(addresses) + "\n\n";
}

}  // namespace

void refuse_trace(const std::string& path, const std::string& reason, const std::string& kind) {
  throw OutputFailure("cannot write the " + kind + " '" + escape_quoted(path) + "': " + reason, false);
}

TraceFile::TraceFile(const std::string& path, const LineSettings& line, const std::string& standard_output_holds,
                     const std::optional<std::string>& scanned_port, const std::optional<std::string>& plan)
    : path_(path),
      line_(line),
      target_(open_trace_target(path, standard_output_holds, scanned_port, plan)) {}

void TraceFile::start(const std::string& device, const std::vector<int>& addresses, bool detecting) {
  // The port may not have been known when the constructor opened the target, so it is compared
  // here, before the heading is written.
  if (target_->is(device)) refuse_trace(path_, "it is the port being scanned");
  write(heading(device, line_, addresses, detecting));
  check();
  // While settings are being searched for, each one tried is named.
  if (!detecting) written_ = line_;
}

void TraceFile::add(const ExchangeRecord& exchange) {
  // An empty written_ differs from any settings, so after a start with `detecting` even the first
  // exchange gets a settings line.
  if (exchange.settings != written_) {
    write("line settings now " + settings_text(exchange.settings) + "\n");
    written_ = exchange.settings;
  }
  write(exchange_text(exchange));
}

void TraceFile::write(const std::string& text) {
  if (error_ == 0) error_ = target_->write(text);
}

void TraceFile::check() const {
  if (error_ != 0) refuse_trace(path_, std::generic_category().message(error_));
}

}  // namespace boardscan
