// --map: the register map of the addresses named, and its report.

#include <chrono>
#include <cmath>
#include <string>

#include "app/interrupt.h"
#include "app/modes.h"
#include "app/port_watch.h"
#include <boardscan/library.h>
#include <boardscan/real_platform.h>
#include <boardscan/register_map.h>
#include <boardscan/result_text.h>

namespace boardscan {

namespace {

// Most reads of a map are refused (exception 2): the request's 8
// characters on the line, then the wait of the RTU link for an adapter's
// echo that may still come, 20 ms after the request's end, before an
// exception is taken for the answer.
constexpr double bits_per_read = 8 * 10;
constexpr double overhead_per_read_s = 0.020;

// "about 5004 reads, about 50 s at 19200 baud": the time only where the
// settings time the line.
std::string estimate_text(const ModeRun& run, int reads) {
  std::string text = "about " + std::to_string(reads) + " reads";
  if (!port_abilities(run.port.device).frames_line || run.options.line.baud <= 0) return text;
  const double seconds = reads * (bits_per_read / run.options.line.baud + overhead_per_read_s);
  const long whole = std::lround(seconds);
  const std::string time = whole < 120 ? std::to_string(whole < 1 ? 1 : whole) + " s"
                                       : std::to_string((whole + 30) / 60) + " min";
  return text + ", about " + time + " at " + std::to_string(run.options.line.baud) + " baud";
}

}  // namespace

int run_map(ModeRun& run) {
  const Options& options = run.options;
  const MapSettings& settings = options.map.settings;
  const std::vector<int>& addresses = options.scan.addresses;
  MapReport report;
  report.tool_version = library_version();
  report.device = run.port.device;
  report.description = run.port.description;
  report.settings = options.line;
  report.line_driven = port_abilities(run.port.device).frames_line;
  report.started = std::chrono::system_clock::now();
  report.map_settings = settings;
  if (run.progress) {
    // A person at a terminal learns what is in store before the first read.
    const int reads = map_request_estimate(settings) * static_cast<int>(addresses.size());
    run.messages.say("mapping " + std::string(addresses.size() == 1 ? "address " : "addresses ") +
                     std::to_string(addresses.front()) + (addresses.size() == 1 ? "" : " and the others") + " over " +
                     std::to_string(settings.range.first) + "-" + std::to_string(settings.range.last) + ": " +
                     estimate_text(run, reads) + "; Ctrl+C gives the map so far");
  }
  {
    const InterruptWatch interrupt;
    for (const int address : addresses) {
      if (interrupt.interrupted()) {
        report.interrupted = true;
        break;
      }
      const auto go_on = [&](const MapProgress& progress) {
        if (run.progress) run.progress->show(progress);
        return !interrupt.interrupted();
      };
      RegisterMap map = map_registers(run.port.device, address, settings, run.platform.modbus, go_on);
      if (run.progress) run.progress->erase();
      if (!options.document()) print_register_map(map, run.console);
      const bool complete = map.complete;
      report.maps.push_back(std::move(map));
      if (!complete) {
        report.interrupted = true;
        break;
      }
    }
  }
  if (options.document()) {
    run.document(report);
  } else if (settings.step > 1) {
    run.console.print({{Colour::standard, "Blocks shorter than " + std::to_string(settings.step) +
                                              " addresses may be missed: --map-step 1 finds every address."}});
  }
  return run.named && run.watch.port_failed() ? 1 : 0;
}

}  // namespace boardscan
