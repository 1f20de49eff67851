#pragma once
// What boardscan does once a port is chosen: one unit per mode (the scan,
// --detect, --listen), each with its own options and report, dispatched to
// from one table. A new mode is a row of modes() and a file
// app/<name>_mode.cpp; its options are rows of the command line's table.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/messages.h"
#include "app/progress_line.h"
#include <boardscan/platform.h>
#include <boardscan/line_detection.h>
#include <boardscan/register_map.h>
#include <boardscan/result_json.h>

namespace boardscan {

class PortWatch;

struct ChosenPort {
  std::string device;
  std::optional<std::string> description;  // none when unknown
};

// What a mode gives for a document (--json, --csv): the program writes it,
// or with several buses keeps it for the one document of them all.
using Report = std::variant<ScanReport, ListeningReport, MapReport>;

// Everything a mode runs with.
struct ModeRun {
  const Options& options;
  const ChosenPort& port;
  Platform& platform;       // its master watched for a failure of the port
  const PortWatch& watch;
  bool named;               // the port was named on the command line (--port, --find)
  ColourConsole& console;   // the results as text; with --json or --csv messages only
  Messages& messages;       // the lines for standard error
  ProgressLine* progress;   // for a person watching; none for a file or a pipe
  // Takes the mode's report, with --json or --csv.
  const std::function<void(const Report&)>& document;
};

struct Mode {
  ModeKind kind;
  const char* option;  // the option that chooses it; none for the scan
  // The options it takes no part of, and why: "--listen sends nothing and
  // asks no address: it takes no --csv".
  const char* why_not;
  std::vector<std::string> refuses;
  // Whether the settings given are only the first to try: the port is then
  // opened through use_line_settings, so that one that cannot take them is
  // still usable.
  bool searches_settings;
  // Runs the mode on run.port, open already when it was named. Returns the
  // exit status: 0, 1 (a failure of its own, said on run.messages), 3 (the
  // plan differs) or 4 (a fault found in the bus's health).
  int (*run)(ModeRun& run);
};

// Every mode, the scan first.
const std::vector<Mode>& modes();
const Mode& mode(ModeKind kind);

int run_scan(ModeRun& run);
int run_detect(ModeRun& run);
int run_listen(ModeRun& run);
int run_map(ModeRun& run);

// Shared by the modes that scan: the scan at `line` (the settings given, or
// those a search found), its lines or its report, the comparison with the
// plan and the hint at wrong settings. `detected`, `other_master`: what a
// search found, for the report.
int scan_at(ModeRun& run, const LineSettings& line, bool detected, bool other_master);

// The settings a search went through, for its lines: "the 10 line
// settings tried (19200 8N1, ...); the port could not be set to the other
// 10 (19200 8E1, ...)", `done` ("tried", "listened to") naming what was
// done at those the port took.
std::string settings_tried_text(const std::vector<SettingTried>& tried, const std::string& done);

// The settings of `tried` whose outcome is `outcome`: "19200 8N1, 9600 8N1".
std::string settings_list(const std::vector<SettingTried>& tried, SettingOutcome outcome);

}  // namespace boardscan
