// The scan: every address asked once at the line settings given.

#include <algorithm>
#include <chrono>

#include "app/modes.h"
#include "app/port_watch.h"
#include "app/repeated_scan.h"
#include "serial/network_address.h"
#include "terminal/quoted_text.h"
#include <boardscan/library.h>
#include <boardscan/real_platform.h>
#include <boardscan/installation_plan.h>
#include <boardscan/scan.h>
#include <boardscan/result_text.h>
#include <boardscan/bus_listening.h>

namespace boardscan {

namespace {

// A line where every address stayed silent and nothing else was heard
// either most often runs at other settings than its nodes: one line says
// so, unless --detect has just searched for them.
void hint_at_line_settings(const ModeRun& run, const std::vector<NodeResult>& nodes) {
  const bool nothing_heard = !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const NodeResult& node) {
    return !node.answered() && node.reason == FailureKind::no_answer;
  });
  if (!nothing_heard || run.options.mode == ModeKind::detect) return;
  // A gateway's line, and a raw device server's, are set on the gateway or
  // the server: --detect cannot change them.
  const PortAbilities can = port_abilities(run.port.device);
  if (!can.frames_line) return;
  if (const auto address = network_address(run.port.device); address && !can.sets_line) {
    run.messages.say("nothing was heard from any address; wrong line settings are the commonest cause: check those "
                     "set on the device server at " +
                     escape_controls(host_and_port(address->where())));
    return;
  }
  run.messages.say("nothing was heard from any address; wrong line settings are the commonest cause: --detect finds "
                   "the settings at which the nodes answer");
}

bool other_master_heard(const std::vector<NodeResult>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const NodeResult& node) { return node.other_master_heard; });
}

// Another master heard during the scan, said once, as --detect says it.
void print_other_master_heard(const std::vector<NodeResult>& nodes, ColourConsole& console) {
  if (!other_master_heard(nodes)) return;
  console.print({{Colour::red, "\nAnother master is talking on this line:"},
                 {Colour::standard, "its requests were heard during the scan; the scan's requests share the line"}});
}

}  // namespace

int scan_at(ModeRun& run, const LineSettings& line, bool detected, bool other_master) {
  const Options& options = run.options;
  if (options.scan.repeat) return repeat_scan(run, line, detected, other_master);
  // The run without a named port keeps exit status 0 whatever the port did;
  // a failure counts before a difference from the installation expected.
  std::optional<std::vector<NodeDifference>> differences;
  const auto status = [&] {
    if (run.named && run.watch.port_failed()) return 1;
    return differences && !differences->empty() ? 3 : 0;
  };
  ScanRequests requests{options.scan.identifies(), options.scan.retries};
  const std::vector<int>& addresses = options.scan.addresses;
  // The adapter's echo, as the link tells it by its one echo rule.
  const std::size_t echoes_before = run.platform.modbus.times_echo_heard();
  const auto margins = [&] {
    const std::size_t echoes = run.platform.modbus.times_echo_heard() - echoes_before;
    return echoes == 0 ? std::vector<TimingMargin>{}
                       : std::vector<TimingMargin>{{MarginKind::echo, std::nullopt, echoes, {}, {}, {}}};
  };
  if (!options.document()) {
    // A node's answer heard after its time-out, once its line was shown.
    requests.on_late_answer = [&](const NodeResult& result) { print_node_result(result, run.console); };
    const auto nodes = scan_nodes(
        run.port.device, addresses, run.platform,
        [&](const NodeResult& result) { print_node_result(result, run.console); }, requests);
    if (!other_master) print_other_master_heard(nodes, run.console);
    print_scan_margins(margins(), run.console);
    if (options.scan.expected) {
      differences = compare_installation(*options.scan.expected, nodes);
      print_differences(*differences, *options.scan.expected, run.console);
    }
    hint_at_line_settings(run, nodes);
    return status();
  }
  ScanReport report{library_version(), run.port.device, run.port.description, line, {}, std::nullopt, detected,
                    other_master};
  report.line_driven = port_abilities(run.port.device).frames_line;
  report.retries = options.scan.retries;
  report.started = std::chrono::system_clock::now();
  // A document is written when the scan is done: until then a person at a
  // terminal sees how far it has got.
  ScanProgress progress{0, static_cast<int>(addresses.size()), 0};
  const auto on_result = [&](const NodeResult& result) {
    ++progress.asked;
    if (result.answered()) ++progress.answered;
    if (run.progress) run.progress->show(progress);
  };
  if (run.progress) run.progress->show(progress);
  report.nodes = scan_nodes(run.port.device, addresses, run.platform, on_result, requests);
  report.other_master = other_master || other_master_heard(report.nodes);
  report.margins = margins();
  if (run.progress) run.progress->erase();
  if (options.scan.expected) {
    differences = report.differences = compare_installation(*options.scan.expected, report.nodes);
  }
  run.document(report);
  // A table has no place for the differences: they are the console's
  // lines, on standard error, after the table.
  if (options.format == OutputFormat::csv && differences) {
    print_differences(*differences, *options.scan.expected, run.console);
  }
  hint_at_line_settings(run, report.nodes);
  return status();
}

int run_scan(ModeRun& run) { return scan_at(run, run.options.line, false, false); }

}  // namespace boardscan
