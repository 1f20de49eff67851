#include "app/repeated_scan.h"

#include <chrono>
#include <vector>

#include "app/interrupt.h"
#include "app/port_watch.h"
#include <boardscan/bus_health.h>
#include <boardscan/library.h>
#include <boardscan/real_platform.h>
#include <boardscan/result_json.h>
#include <boardscan/result_text.h>
#include <boardscan/scan.h>

namespace boardscan {

int repeat_scan(ModeRun& run, const LineSettings& line, bool detected, bool other_master) {
  const Options& options = run.options;
  const std::vector<int>& addresses = options.scan.addresses;
  const int passes = options.scan.repeat.value_or(1);
  const auto started = std::chrono::system_clock::now();
  BusHealth health;
  std::vector<NodeResult> last;  // the last pass that asked every address, or the only one begun
  bool interrupted = false;
  {
    const InterruptWatch interrupt;
    ScanRequests requests{false, options.scan.retries, [&] { return !interrupt.interrupted(); }};
    for (int pass = 1; pass <= passes; ++pass) {
      if (interrupt.interrupted()) break;
      if (run.progress) run.progress->show(RepeatProgress{pass, passes, health.heard().size(), health.failures()});
      std::vector<NodeResult> results;
      try {
        results = scan_nodes(run.port.device, addresses, run.platform, nullptr, requests);
      } catch (...) {
        if (run.progress) run.progress->erase();
        throw;
      }
      // A pass ended before its first address asked nothing.
      if (results.empty()) break;
      health.add_pass(results);
      if (results.size() == addresses.size() || last.empty()) last = std::move(results);
      // An adapter that is gone fails every address of every pass from now on.
      if (run.named && run.watch.port_failed()) break;
    }
    interrupted = interrupt.interrupted();
  }
  if (run.progress) run.progress->erase();

  const Diagnosis diagnosis = diagnose(health, line.response_timeout);
  if (!options.document()) {
    for (const NodeResult& result : last) print_node_result(result, run.console);
    print_health(health, diagnosis, interrupted, options.scan.retries > 0, run.console);
  } else {
    ScanReport report{library_version(), run.port.device, run.port.description, line, last, std::nullopt, detected,
                      other_master};
    report.line_driven = port_abilities(run.port.device).frames_line;
    report.started = started;
    report.retries = options.scan.retries;
    report.health = health;
    report.diagnosis = diagnosis;
    report.interrupted = interrupted;
    run.document(report);
    // The table has no place for the diagnosis: the console's line, on
    // standard error, after it.
    if (options.format == OutputFormat::csv) print_diagnosis(diagnosis, run.console);
  }
  if (run.named && run.watch.port_failed()) return 1;
  return diagnosis.scope == FaultScope::none ? 0 : 4;
}

}  // namespace boardscan
