#include "app/entry.h"

#include "app/documents.h"
#include "app/failure_report.h"
#include "app/plan_file.h"
#include "app/port_watch.h"
#include <boardscan/console_operations.h>
#include "port_choice/port_lookup.h"
#include "terminal/ansi_console.h"
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

// A port named on the command line that cannot be used: why, naming it.
struct Unusable {
  std::string why;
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
std::optional<ChosenPort> find_port(const std::string& description, Platform& platform, Messages& messages) {
  const std::vector<SerialPortInfo> ports = platform.ports.list_ports();
  const std::vector<SerialPortInfo> matches = ports_described_as(description, ports);
  if (matches.size() == 1) return ChosenPort{matches[0].device, matches[0].description};

  const std::string wanted = "'" + escape_quoted(description) + "'";
  const std::string on_offer =
      ports.empty() ? "no serial port is present" : "the ports present are described as " + description_list(ports);
  if (matches.empty()) {
    messages.say("no port is described as " + wanted + "; " + on_offer);
  } else {
    messages.say(std::to_string(matches.size()) + " ports are described as " + wanted + " (" +
                 device_names(matches) + "); name one with --port");
  }
  return std::nullopt;
}

std::optional<ChosenPort> choose_port(const Options& options, Platform& platform, ColourConsole& prompt,
                                      Messages& messages) {
  if (options.find) return find_port(*options.find, platform, messages);
  ChosenPort chosen;
  if (!options.ports.empty()) {
    chosen.device = options.ports.front();
  } else {
    Platform asking{prompt, platform.input, platform.ports, platform.modbus, platform.pause};
    chosen.device = request_info(asking);
  }
  // Only the JSON report shows it; a text or CSV run needs no second look at
  // the ports.
  if (options.format == OutputFormat::json) chosen.description = description_of(chosen.device, platform);
  return chosen;
}

// A port named on the command line is opened once before anything is sent:
// a port that cannot be used is one line, not one per address. The port
// stays open for the mode. A mode that searches for the settings takes
// those given only as the first to try: a port that cannot take them is
// still usable.
void open_named_port(const std::string& device, const Options& options, ModbusMaster& modbus) {
  try {
    if (mode(options.mode).searches_settings) {
      (void)modbus.use_line_settings(device, options.line);
    } else {
      (void)modbus.open_node(device, 1);
    }
  } catch (const CommunicationFailure& failure) {
    modbus.close();
    throw Unusable{escape_controls(failure.what())};
  }
}

// The mode on the port chosen; the failures that end it are run_bus's.
int run_mode(const Options& options, Platform& platform, std::ostream& out, Messages& messages, bool named,
             const RunSteps& steps) {
  const std::optional<ChosenPort> port =
      choose_port(options, platform, steps.prompt ? *steps.prompt : platform.console, messages);
  if (!port) return 1;
  if (steps.before_scan) steps.before_scan(port->device);
  if (named) open_named_port(port->device, options, platform.modbus);

  PortWatch watch(platform.modbus);
  Platform watched{platform.console, platform.input, platform.ports, watch, platform.pause};
  if (options.scan.line_from_plan) {
    const auto [heading, settings] = plan_settings_text(options);
    platform.console.print({{Colour::green, heading}, {Colour::yellow, settings}});
  }
  const std::function<void(const Report&)> document =
      steps.document ? steps.document : [&](const Report& report) {
        out << document_text(options.format, report, options.scan.identifies());
        out.flush();
        check_written(out);
      };
  ModeRun run{options, *port, watched, watch, named, platform.console, messages, steps.progress, document};
  return mode(options.mode).run(run);
}

}  // namespace

BusOutcome run_bus(const Options& options, Platform& platform, std::ostream& out, Messages& messages,
                   const RunSteps& steps) {
  const bool named = !options.ports.empty() || options.find;
  // The one place where the failures that end a run are caught.
  try {
    return {run_mode(options, platform, out, messages, named, steps), std::nullopt};
  } catch (const Unusable& unusable) {
    return {1, unusable.why};
  } catch (const CommunicationFailure& failure) {
    if (steps.progress) steps.progress->erase();
    // A named port that fails while a mode uses it (the scan notes it per
    // address instead) is one line, as when it cannot be opened.
    if (named && dynamic_cast<const PortFailure*>(&failure)) return {1, escape_controls(failure.what())};
    report_failure(platform.console, failure);
  } catch (const InvalidValueFailure& failure) {
    if (steps.progress) steps.progress->erase();
    report_failure(platform.console, failure);
  }
  // With --json or --csv no document means failure; the text run keeps its
  // exit status 0.
  return {options.document() ? 1 : 0, std::nullopt};
}

int run_boardscan(const Options& options, Platform& platform, std::ostream& out, std::ostream& err,
                  const RunSteps& steps) {
  Messages messages(err);
  const BusOutcome outcome = run_bus(options, platform, out, messages, steps);
  if (outcome.unusable) messages.say_of_port(*outcome.unusable);
  return outcome.status;
}

}  // namespace boardscan
