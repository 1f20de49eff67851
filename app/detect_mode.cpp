// --detect: the line settings at which nodes answer, searched for, then the
// scan at them.

#include "app/modes.h"
#include <boardscan/line_detection.h>
#include <boardscan/line_settings.h>

namespace boardscan {

namespace {

// "no node answered at any of the 10 line settings tried (19200 8N1, ...);
// the port could not be set to the other 10 (19200 8E1, ...); heard
// something at 19200 8N1, but no valid frame"
std::string nothing_found_text(const Detection& detection) {
  std::string text = "no node answered at " + settings_tried_text(detection.tried, "tried");
  // An empty list means that no setting had this outcome, and the clause is then left out.
  if (const std::string garbage = settings_list(detection.tried, SettingOutcome::heard_garbage); !garbage.empty()) {
    text += "; heard something at " + garbage + ", but no valid frame";
  }
  if (const std::string traffic = settings_list(detection.tried, SettingOutcome::heard_other_traffic);
      !traffic.empty()) {
    text += "; heard other traffic at " + traffic + ", but no answer";
  }
  return text;
}

}  // namespace

// Joins the short texts of the entries with this outcome, in the order of `tried`. No match gives
// an empty string, which nothing_found_text takes as the sign to drop a clause.
std::string settings_list(const std::vector<SettingTried>& tried, SettingOutcome outcome) {
  std::string list;
  for (const SettingTried& one : tried) {
    if (one.outcome == outcome) list += (list.empty() ? "" : ", ") + short_line_text(one.settings);
  }
  return list;
}

// Counts and lists the refused settings apart from those the port took. Three entries with one
// refused read "any of the 2 line settings tried (...); the port could not be set to the other 1
// (...)". `done` is the participle that fits the caller's sentence.
std::string settings_tried_text(const std::vector<SettingTried>& tried, const std::string& done) {
  std::string taken;
  std::size_t taken_count = 0;
  for (const SettingTried& one : tried) {
    if (one.outcome == SettingOutcome::refused) continue;
    taken += (taken.empty() ? "" : ", ") + short_line_text(one.settings);
    ++taken_count;
  }
  const std::size_t refused_count = tried.size() - taken_count;
  const std::string refused = settings_list(tried, SettingOutcome::refused);
  if (taken_count == 0) {
    return "no line setting: the port could not be set to any of the " + std::to_string(refused_count) + " (" +
           refused + ")";
  }
  std::string text = "any of the " + std::to_string(taken_count) + " line settings " + done + " (" + taken + ")";
  if (refused_count > 0) {
    text += "; the port could not be set to the other " + std::to_string(refused_count) + " (" + refused + ")";
  }
  return text;
}

// Starts the search from the options' line settings and passes those it finds to scan_at, whose
// result becomes the mode's status. A search that finds none ends with status 1 and no scan.
int run_detect(ModeRun& run) {
  std::function<void(const DetectionProgress&)> on_progress;
  // Without a progress line the function stays empty.
  if (run.progress) on_progress = [&run](const DetectionProgress& now) { run.progress->show(now); };
  const Detection detection =
      detect_line_settings(run.port.device, run.options.scan.addresses, run.options.line, run.platform.modbus,
                           on_progress);
  // Erased before either outcome is written, so that no message lands on a half-drawn progress
  // line.
  if (run.progress) run.progress->erase();
  if (!detection.found) {
    run.messages.say(nothing_found_text(detection));
    return 1;
  }
  run.console.print({{Colour::green, "Nodes answer at"}, {Colour::yellow, line_text(*detection.found)}});
  if (detection.other_master) {
    run.console.print({{Colour::red, "Another master is talking on this line:"},
                       {Colour::standard, "its settings were found by listening; the scan's requests share the line"}});
  }
  return scan_at(run, *detection.found, true, detection.other_master);
}

}  // namespace boardscan
