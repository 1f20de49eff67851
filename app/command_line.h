#pragma once
// boardscan's command line: which mode, which port, which output, which
// line settings. The options are rows of one table (command_line.cpp),
// from which the parser, the usage and --help are made.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/colour_console.h>
#include <boardscan/bus_listening.h>
#include <boardscan/scan.h>
#include <boardscan/installation_plan.h>
#include <boardscan/register_map.h>

namespace boardscan {

// What boardscan does on the port chosen; each is a unit of its own
// (app/modes.h). The scan is the default; an option chooses any other.
enum class ModeKind { scan, detect, listen, map };

// How the results are written: as the technician reads them, or for a
// program (--json) or a spreadsheet (--csv) on standard output alone.
enum class OutputFormat { text, json, csv };

// Which line settings the command line gives; those it does not give may
// come from the plan of --expect.
struct LineOptionsGiven {
  bool baud = false;
  bool parity = false;
  bool stop_bits = false;
  bool timeout = false;
};

// The options of the modes that ask addresses (the scan, and --detect,
// which scans at the settings it finds).
struct ScanOptions {
  std::vector<int> addresses = default_addresses();  // --addresses LIST, ascending, each once
  bool identify = false;                              // --identify: ask each answering node who it is
  // --retries N: an address whose answer was heard but not read is asked
  // again up to N more times in the same pass (ScanRequests::retries).
  int retries = 0;
  // --repeat N: scan the addresses N times and report the bus's health.
  std::optional<int> repeat;
  std::optional<std::string> expect;                  // --expect FILE: the installation to compare with
  // Filled in from FILE by the program before the port is opened (see
  // read_plan): the nodes it expects, and whether the line settings hold
  // some of the settings its report was made at.
  std::optional<std::vector<ExpectedNode>> expected;
  bool line_from_plan = false;

  // Whether the scan identifies the nodes: --identify, or a plan that holds
  // identification, which is compared.
  bool identifies() const;
};

// The options of --listen.
struct ListenOptions {
  std::chrono::milliseconds duration = default_listening;  // --listen SECONDS
};

// The options of --map. Its addresses (--map ADDRESS, as --addresses
// takes them) are the scan's addresses (ScanOptions::addresses), which a
// trace and a capture name.
struct MapOptions {
  MapSettings settings;  // --map-range FIRST-LAST, --map-step N
};

struct Options {
  ModeKind mode = ModeKind::scan;                 // --detect, --listen, --map
  ColourChoice colour = ColourChoice::automatic;  // --color=auto|always|never
  // --port DEVICE, once per bus: scan them without asking, each bus on its
  // own thread at the same time; empty: --find or the prompt chooses one.
  std::vector<std::string> ports;
  std::optional<std::string> find;                // --find TEXT: scan the port described so
  OutputFormat format = OutputFormat::text;       // --json, --csv
  LineSettings line;                              // --baud, --parity, --stop-bits, --timeout, --rs485
  LineOptionsGiven line_given;                    // which of them the command line gave
  std::optional<std::string> trace;               // --trace FILE: every frame on the line, to FILE
  std::optional<std::string> capture;             // --capture FILE: the same as a Wireshark capture; "-": standard output
  ScanOptions scan;                               // the scan's, and --detect's
  ListenOptions listen;                           // --listen's
  MapOptions map;                                 // --map's
  // Whether the port's line is driven by the settings (PortAbilities::
  // frames_line): a Modbus TCP gateway's takes only the plan's time-out.
  bool line_driven = true;

  // Whether the results go to standard output as a document (JSON or CSV),
  // the console then being for messages only.
  bool document() const { return format != OutputFormat::text; }
  // The capture streams to standard output: the report goes to standard error.
  bool capture_on_standard_output() const { return capture == std::string("-"); }
};

// Either the options of a run, or the exit status to end with at once:
// 0 after --help (usage on `out`) or --version, 2 after a mistake (one line
// naming it and the usage on `err`). Values are checked here, so that a line
// setting the port cannot take stops the program before anything is sent.
std::variant<Options, int> read_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                             std::ostream& err);

// The mistake in one --port value, such as an empty device name; none when
// there is none. Called for each --port given.
std::optional<std::string> port_mistake(const std::string& port);

// The line settings for `port`: `options.line`, with the time-out the port
// takes when neither the command line nor a plan gives one
// (PortAbilities::default_response_timeout: a gateway's covers its own wait
// for a silent node).
LineSettings line_for_port(const Options& options, const std::string& port);

// The mistake in a time-out too short for a node to answer within at
// `line`'s speed ("at 1200 baud a node may not begin its answer that soon;
// the shortest time-out there is 30 ms"); none when there is none.
std::optional<std::string> timeout_mistake(const LineSettings& line);

// The mistake in naming one port twice among `ports` (the same name, a link
// to it, or a network address written otherwise); none when each is another.
std::optional<std::string> same_port_mistake(const std::vector<std::string>& ports);

}  // namespace boardscan
