// --listen: a line in use heard without sending a byte, and its report.

#include <chrono>

#include "app/interrupt.h"
#include "app/modes.h"
#include <boardscan/bus_listening.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/result_text.h>

namespace boardscan {

namespace {

// "no valid frame was heard at any of the 10 line settings listened to
// (19200 8N1, ...); the port could not be set to the other 10 (...); only
// bytes in no valid frame at ...; nothing was sent"
std::string nothing_heard_text(const BusListening& heard) {
  std::string text = "no valid frame was heard at ";
  if (heard.settings_given) {
    std::string given;
    for (const SettingTried& one : heard.tried) given += (given.empty() ? "" : ", ") + short_line_text(one.settings);
    text += given;
  } else {
    text += settings_tried_text(heard.tried, "listened to");
  }
  if (const std::string garbage = settings_list(heard.tried, SettingOutcome::heard_garbage); !garbage.empty()) {
    text += "; only bytes in no valid frame at " + garbage;
  }
  if (heard.interrupted) text += "; ended by an interrupt (Ctrl+C)";
  return text + "; nothing was sent";
}

}  // namespace

int run_listen(ModeRun& run) {
  const LineOptionsGiven& given = run.options.line_given;
  const auto started = std::chrono::system_clock::now();
  BusListening heard;
  {
    const InterruptWatch interrupt;
    const auto go_on = [&](const ListeningProgress& now) {
      if (run.progress) run.progress->show(now);
      return !interrupt.interrupted();
    };
    heard = listen_to_bus(run.port.device, run.options.line, given.baud || given.parity || given.stop_bits,
                          run.options.listen.duration, run.platform.modbus, go_on);
    if (run.progress) run.progress->erase();
  }
  if (!heard.settings) {
    run.messages.say(nothing_heard_text(heard));
    return 1;
  }
  // The line's health from the other master's own exchanges: where a fault
  // lies, and a time-out a scan here would need.
  const BusHealth health = listening_health(heard);
  const Diagnosis diagnosis = diagnose(health, run.options.line.response_timeout);
  if (run.options.format == OutputFormat::json) {
    run.document(ListeningReport{library_version(), run.port.device, run.port.description, heard, started, health,
                                 diagnosis});
  } else {
    print_listening(heard, run.console);
    print_health(health, diagnosis, heard.interrupted, false, run.console);
    print_margins(heard, run.console);
  }
  return diagnosis.scope == FaultScope::none ? 0 : 4;
}

}  // namespace boardscan
