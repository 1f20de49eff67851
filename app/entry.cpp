#include "app/entry.h"

#include <algorithm>

#include "app/failure_report.h"
#include "app/interrupt.h"
#include "app/plan_file.h"
#include "app/port_watch.h"
#include <boardscan/scan.h>
#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include <boardscan/installation_plan.h>
#include <boardscan/console_operations.h>
#include <boardscan/real_platform.h>
#include <boardscan/result_csv.h>
#include <boardscan/result_json.h>
#include "port_choice/port_lookup.h"
#include "serial/network_address.h"
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include "terminal/quoted_text.h"
#include "terminal/ansi_console.h"
#include <boardscan/result_text.h>

namespace boardscan {

namespace {

struct ChosenPort {
  std::string device;
  std::optional<std::string> description;  // none when unknown
};

// The description the port enumerator gives the device, if it lists it.
std::optional<std::string> description_of(const std::string& device, Platform& platform) {
  try {
    for (const SerialPortInfo& port : platform.ports.list_ports()) {
      if (port.device == device) return port.description;
    }
  } catch (const CommunicationFailure&) {
    // Only the report's description is lost; the scan can go on.
  }
  return std::nullopt;
}

std::string device_names(const std::vector<SerialPortInfo>& ports) {
  std::string names;
  for (const SerialPortInfo& port : ports) names += (names.empty() ? "" : ", ") + escape_controls(port.device);
  return names;
}

// Unlike search_serial_port_id, which takes the last of several matches, the
// command line does not guess: no port or two ports are a mistake.
std::optional<ChosenPort> find_port(const std::string& description, Platform& platform, std::ostream& err) {
  const std::vector<SerialPortInfo> ports = platform.ports.list_ports();
  const std::vector<SerialPortInfo> matches = ports_described_as(description, ports);
  if (matches.size() == 1) return ChosenPort{matches[0].device, matches[0].description};

  const std::string wanted = "'" + escape_quoted(description) + "'";
  const std::string on_offer =
      ports.empty() ? "no serial port is present" : "the ports present are described as " + description_list(ports);
  if (matches.empty()) {
    err << "boardscan: no port is described as " << wanted << "; " << on_offer << "\n";
  } else {
    err << "boardscan: " << matches.size() << " ports are described as " << wanted << " ("
        << device_names(matches) << "); name one with --port\n";
  }
  return std::nullopt;
}

std::optional<ChosenPort> choose_port(const Options& options, Platform& platform, ColourConsole& prompt,
                                      std::ostream& err) {
  if (options.find) return find_port(*options.find, platform, err);
  ChosenPort chosen;
  if (!options.ports.empty()) {
    chosen.device = options.ports.front();
  } else {
    Platform asking{prompt, platform.input, platform.ports, platform.modbus, platform.pause};
    chosen.device = request_info(asking);
  }
  // Only the JSON report shows it; a text or CSV scan needs no second look at
  // the ports.
  if (options.format == OutputFormat::json) chosen.description = description_of(chosen.device, platform);
  return chosen;
}

// A port named on the command line is opened once before anything is sent:
// a port that cannot be used is one line, not one per address. The port
// stays open for the scan.
// With --detect the given settings are only the first to try: a port that
// cannot take them is still usable.
bool port_opens(const std::string& device, const Options& options, ModbusMaster& modbus, std::ostream& err) {
  try {
    if (options.detect || options.listen) {
      (void)modbus.use_line_settings(device, options.line);
    } else {
      (void)modbus.open_node(device, 1);
    }
    return true;
  } catch (const CommunicationFailure& failure) {
    modbus.close();
    err << "boardscan: " << escape_controls(failure.what()) << "\n";
    return false;
  }
}

std::string settings_list(const Detection& detection, std::optional<SettingOutcome> outcome) {
  std::string list;
  for (const SettingTried& tried : detection.tried) {
    if (!outcome || tried.outcome == *outcome) list += (list.empty() ? "" : ", ") + short_line_text(tried.settings);
  }
  return list;
}

// "no node answered at any of the 20 line settings tried (19200 8N1, ...);
// the port cannot take 19200 8E1, ...; heard something at 19200 8N1, but no
// valid frame"
std::string nothing_found_text(const Detection& detection) {
  std::string text = "no node answered at any of the " + std::to_string(detection.tried.size()) +
                     " line settings tried (" + settings_list(detection, std::nullopt) + ")";
  if (const std::string refused = settings_list(detection, SettingOutcome::refused); !refused.empty()) {
    text += "; the port cannot take " + refused;
  }
  if (const std::string garbage = settings_list(detection, SettingOutcome::heard_garbage); !garbage.empty()) {
    text += "; heard something at " + garbage + ", but no valid frame";
  }
  if (const std::string traffic = settings_list(detection, SettingOutcome::heard_other_traffic); !traffic.empty()) {
    text += "; heard other traffic at " + traffic + ", but no answer";
  }
  return text;
}

// --detect: the settings at which a node answers, named on the console; none
// when nothing answered (said on `err`).
std::optional<Detection> detect_settings(const Options& options, const std::string& device, ModbusMaster& modbus,
                                            ColourConsole& console, std::ostream& err, ProgressLine* progress) {
  std::function<void(const DetectionProgress&)> on_progress;
  if (progress) on_progress = [progress](const DetectionProgress& now) { progress->show(now); };
  Detection detection;
  try {
    detection = detect_line_settings(device, options.addresses, options.line, modbus, on_progress);
  } catch (...) {
    if (progress) progress->erase();
    throw;
  }
  if (progress) progress->erase();
  if (!detection.found) {
    err << "boardscan: " << nothing_found_text(detection) << "\n";
    return std::nullopt;
  }
  console.print({{Colour::green, "Nodes answer at"}, {Colour::yellow, line_text(*detection.found)}});
  if (detection.other_master) {
    console.print({{Colour::red, "Another master is talking on this line:"},
                   {Colour::standard, "its settings were found by listening; the scan's requests share the line"}});
  }
  return detection;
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

// A line where every address stayed silent and nothing else was heard
// either most often runs at other settings than its nodes: one line on `err`
// says so, unless --detect has just searched for them.
void hint_at_line_settings(const Options& options, const std::vector<NodeResult>& nodes, std::ostream& err) {
  const bool nothing_heard = !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const NodeResult& node) {
    return !node.answered() && node.reason == FailureKind::no_answer;
  });
  if (!nothing_heard || options.detect) return;
  // A gateway's line, and a raw device server's, are set on the gateway or
  // the server: --detect cannot change them.
  if (options.ports.size() == 1) {
    const PortAbilities can = port_abilities(options.ports.front());
    if (!can.frames_line) return;
    if (const auto address = network_address(options.ports.front()); address && !can.sets_line) {
      err << "boardscan: nothing was heard from any address; wrong line settings are the commonest cause: check "
             "those set on the device server at "
          << escape_controls(host_and_port(address->where())) << "\n";
      return;
    }
  }
  err << "boardscan: nothing was heard from any address; wrong line settings are the commonest cause: --detect "
         "finds the settings at which the nodes answer\n";
}

// "nothing was heard at any of the 20 line settings listened to (19200 8N1,
// ...); the port cannot take ...; only garbage at ..."
std::string nothing_heard_text(const BusListening& heard) {
  Detection tried;
  tried.tried = heard.tried;
  std::string text = heard.settings_given ? "no valid frame was heard at " + settings_list(tried, std::nullopt)
                                          : "no valid frame was heard at any of the " +
                                                std::to_string(heard.tried.size()) + " line settings listened to (" +
                                                settings_list(tried, std::nullopt) + ")";
  if (const std::string refused = settings_list(tried, SettingOutcome::refused); !refused.empty()) {
    text += "; the port cannot take " + refused;
  }
  if (const std::string garbage = settings_list(tried, SettingOutcome::heard_garbage); !garbage.empty()) {
    text += "; only bytes in no valid frame at " + garbage;
  }
  if (heard.interrupted) text += "; ended by an interrupt (Ctrl+C)";
  return text + "; nothing was sent";
}

// --listen: the line heard without sending, its report on the console or as
// JSON. Nothing heard is one line on `err`, exit status 1.
int listen_to_line(const Options& options, const ChosenPort& port, ModbusMaster& modbus, ColourConsole& console,
                   std::ostream& out, std::ostream& err, ProgressLine* progress) {
  const bool given = options.line_given.baud || options.line_given.parity || options.line_given.stop_bits;
  BusListening heard;
  {
    const InterruptWatch interrupt;
    const auto go_on = [&](const ListeningProgress& now) {
      if (progress) progress->show(now);
      return !interrupt.interrupted();
    };
    try {
      heard = listen_to_bus(port.device, options.line, given, *options.listen, modbus, go_on);
    } catch (...) {
      if (progress) progress->erase();
      throw;
    }
    if (progress) progress->erase();
  }
  if (!heard.settings) {
    err << "boardscan: " << nothing_heard_text(heard) << "\n";
    return 1;
  }
  if (options.format == OutputFormat::json) {
    out << json_listening_report({library_version(), port.device, port.description, heard});
    out.flush();
    check_written(out);
  } else {
    print_listening(heard, console);
  }
  return 0;
}

int scan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err, const RunSteps& steps) {
  const std::optional<ChosenPort> port =
      choose_port(options, platform, steps.prompt ? *steps.prompt : platform.console, err);
  if (!port) return 1;
  if (steps.before_scan) steps.before_scan(port->device);
  const bool named = !options.ports.empty() || options.find;
  if (named && !port_opens(port->device, options, platform.modbus, err)) return 1;

  PortWatch watch(platform.modbus);
  Platform watched{platform.console, platform.input, platform.ports, watch, platform.pause};
  if (options.line_from_plan) {
    const auto [heading, settings] = plan_settings_text(options);
    platform.console.print({{Colour::green, heading}, {Colour::yellow, settings}});
  }
  if (options.listen) {
    try {
      return listen_to_line(options, *port, watch, platform.console, out, err, steps.progress);
    } catch (const PortFailure& failure) {
      // A named port that fails is one line, as when it cannot be opened.
      if (!named) throw;
      err << "boardscan: " << escape_controls(failure.what()) << "\n";
      return 1;
    }
  }
  LineSettings line = options.line;
  bool other_master = false;
  if (options.detect) {
    std::optional<Detection> found;
    try {
      found = detect_settings(options, port->device, watch, platform.console, err, steps.progress);
    } catch (const PortFailure& failure) {
      // A named port that fails is one line, as when it cannot be opened.
      if (!named) throw;
      err << "boardscan: " << escape_controls(failure.what()) << "\n";
      return 1;
    }
    if (!found) return 1;
    line = *found->found;
    other_master = found->other_master;
  }
  // The run without a named port keeps exit status 0 whatever the port did;
  // a failure counts before a difference from the installation expected.
  std::optional<std::vector<NodeDifference>> differences;
  const auto status = [&] {
    if (named && watch.port_failed()) return 1;
    return differences && !differences->empty() ? 3 : 0;
  };
  ScanRequests requests{options.identifies()};
  if (options.format == OutputFormat::text) {
    // A node's answer heard after its time-out, once its line was shown.
    requests.on_late_answer = [&](const NodeResult& result) { print_node_result(result, platform.console); };
    const auto nodes = scan_nodes(
        port->device, options.addresses, watched,
        [&](const NodeResult& result) { print_node_result(result, platform.console); }, requests);
    if (!other_master) print_other_master_heard(nodes, platform.console);
    if (options.expected) {
      differences = compare_installation(*options.expected, nodes);
      print_differences(*differences, *options.expected, platform.console);
    }
    hint_at_line_settings(options, nodes, err);
    return status();
  }
  ScanReport report{library_version(), port->device, port->description, line, {}, std::nullopt, options.detect,
                    other_master};
  report.line_driven = port_abilities(port->device).frames_line;
  report.nodes = scan_nodes(port->device, options.addresses, watched, nullptr, requests);
  report.other_master = other_master || other_master_heard(report.nodes);
  if (options.expected) differences = report.differences = compare_installation(*options.expected, report.nodes);
  if (options.format == OutputFormat::json) {
    out << json_report(report);
  } else {
    // A table has no place for the differences: they are the console's
    // lines, on standard error, after the table.
    out << csv_report(report.nodes, requests);
    out.flush();
    check_written(out);
    if (differences) print_differences(*differences, *options.expected, platform.console);
  }
  out.flush();
  check_written(out);
  hint_at_line_settings(options, report.nodes, err);
  return status();
}

}  // namespace

int run_boardscan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err,
                  const RunSteps& steps) {
  try {
    return scan(options, platform, out, err, steps);
  } catch (const CommunicationFailure& failure) {
    report_failure(platform.console, failure);
  } catch (const InvalidValueFailure& failure) {
    report_failure(platform.console, failure);
  }
  // With --json or --csv no document means failure; the text run keeps its
  // exit status 0.
  return options.document() ? 1 : 0;
}

}  // namespace boardscan
