/*
 * Merges the plan named by --expect into the options, then words the result for the user.
 * read_plan fetches the text, parses it, checks that its nodes are among the scanned addresses,
 * fills the line settings left open and only then stores anything. Each refusal travels as a
 * NoPlan to one handler, which prints a single line. plan_settings_text relies on the line and the
 * line_driven that read_plan leaves in the options.
 */
#include "app/plan_file.h"

#include <algorithm>

#include "app/address_list.h"
#include "app/plan_source.h"
#include <boardscan/line_settings.h>
#include <boardscan/installation_plan.h>
#include <boardscan/real_platform.h>
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

struct NoPlan {
  std::string why;
};

// `line` with the settings of `plan` that `given` leaves open; whether any was
// taken. A line driven elsewhere (a Modbus TCP gateway's) takes only the
// time-out.
bool take_settings(const PlanSettings& plan, const LineOptionsGiven& given, bool line_driven, LineSettings& line) {
  bool taken = false;
  if (!line_driven) {
    if (plan.response_timeout && !given.timeout) {
      line.response_timeout = *plan.response_timeout;
      taken = true;
    }
    return taken;
  }
  // Each setting is decided alone: with a plan of 9600 baud and even parity, and --baud given as
  // 19200, the line becomes 19200 baud with even parity.
  if (plan.baud && !given.baud) {
    line.baud = *plan.baud;
    taken = true;
  }
  if (plan.parity && !given.parity) {
    line.parity = *plan.parity;
    taken = true;
  }
  if (plan.stop_bits && !given.stop_bits) {
    line.stop_bits = *plan.stop_bits;
    taken = true;
  }
  if (plan.response_timeout && !given.timeout) {
    line.response_timeout = *plan.response_timeout;
    taken = true;
  }
  return taken;
}

}  // namespace

bool read_plan(Options& options, std::ostream& err) {
  if (!options.scan.expect) return true;
  try {
    const PlanText file = read_plan_text(*options.scan.expect);
    if (!file.refusal.empty()) throw NoPlan{file.refusal};
    auto read = read_expected_installation(file.text);
    if (const std::string* why = std::get_if<std::string>(&read)) throw NoPlan{*why};
    ExpectedInstallation& plan = std::get<ExpectedInstallation>(read);
    // A node the scan does not ask could only ever be reported missing.
    for (const ExpectedNode& node : plan.nodes) {
      if (std::find(options.scan.addresses.begin(), options.scan.addresses.end(), node.address) == options.scan.addresses.end()) {
        throw NoPlan{"node address " + std::to_string(node.address) + " is not scanned (the scan asks " +
                     address_list_text(options.scan.addresses) + ")"};
      }
    }
    // Worked on as a copy, so that a time-out refused below leaves options.line as it was.
    LineSettings line = options.line;
    // The port is the one named, if any (a plan compares one installation);
    // the prompt lists this computer's ports.
    const bool line_driven = options.ports.empty() || port_abilities(options.ports.front()).frames_line;
    const bool taken = take_settings(plan.settings, options.line_given, line_driven, line);
    // Judged on the merged settings, as a time-out from the plan can meet a baud rate given on the
    // command line.
    if (const auto mistake = timeout_mistake(line)) {
      throw NoPlan{"a time-out of " + std::to_string(line.response_timeout.count()) + " ms: " + *mistake};
    }
    options.line = line;
    options.scan.line_from_plan = taken;
    options.line_driven = line_driven;
    // Moved out last: `plan` refers into `read`, and its settings have been used by now.
    options.scan.expected = std::move(plan.nodes);
    return true;
  } catch (const NoPlan& no_plan) {
    err << "boardscan: --expect '" << escape_quoted(*options.scan.expect) << "': " << no_plan.why << "\n";
    return false;
  }
}

std::pair<std::string, std::string> plan_settings_text(const Options& options) {
  const std::string timeout = std::to_string(options.line.response_timeout.count()) + " ms";
  // For a line driven elsewhere the plan can supply only the time-out, so no other setting is
  // named.
  if (!options.line_driven) return {"Time-out from the plan:", timeout};
  std::string given;
  const auto add = [&](bool gave, const char* option) {
    if (gave) given += std::string(given.empty() ? "" : ", ") + option;
  };
  // With --baud and --timeout given, `given` grows to "--baud, --timeout" and the label becomes
  // "Line settings from the plan and --baud, --timeout:".
  add(options.line_given.baud, "--baud");
  add(options.line_given.parity, "--parity");
  add(options.line_given.stop_bits, "--stop-bits");
  add(options.line_given.timeout, "--timeout");
  return {"Line settings from the plan" + (given.empty() ? "" : " and " + given) + ":",
          line_text(options.line) + ", time-out " + timeout};
}

}  // namespace boardscan
