/*
 * Turns the program's arguments into an Options value, or prints help, the version or a mistake
 * and gives an exit status. read_options finds the table row for each argument and lets the row's
 * apply function write into one shared Reading; the same table supplies the synopsis and the help.
 * Rules that join several options wait for check_together, after the last argument, so they do not
 * depend on the order of the options. A mistake found on the way is thrown as Mistake and turned
 * into a message in read_command_line.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "app/address_list.h"
#include "app/modes.h"
#include "terminal/quoted_text.h"
#include <boardscan/bus_listening.h>
#include <boardscan/library.h>
#include <boardscan/line_detection.h>
#include <boardscan/line_settings.h>
#include <boardscan/real_platform.h>
#include <boardscan/scan.h>
#include "serial/network_address.h"

namespace boardscan {

namespace {

// Longest time-out worth waiting for at every address asked.
constexpr long longest_timeout_ms = 60000;
// Longest listening --listen takes: an hour.
constexpr long longest_listening_s = 3600;
// The usage and --help fit a terminal of this width.
constexpr std::size_t usage_width = 80;
// Most passes --repeat takes: a night's soak of 16 addresses.
constexpr long most_passes = 100000;

// A mistake on the command line, named in one line.
struct Mistake {
  // read_command_line puts "boardscan: " before it and ends the line.
  std::string text;
};

// The command line as it is read: the options, and what was asked besides.
struct Reading {
  Options options;
  // Holds the long names from the table, so -h is entered as --help. The rules on combinations ask
  // this set where the value in Options cannot tell a default from the same value given by hand.
  std::set<std::string> given;  // the options given, by name
  bool asked_help = false;
  bool asked_version = false;
};

std::string in_quotes(const std::string& text) { return "'" + escape_quoted(text) + "'"; }

// The number must fill the whole text: "96x" stops from_chars before the end and is refused, as
// are "+5" and " 5", which from_chars does not read. A number too large for a long sets error.
// Both limits are allowed values.
long whole_number(const std::string& option, const std::string& text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw Mistake{option + " " + in_quotes(text) + ": not a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high)};
  }
  return value;
}

template <typename Value>
Value one_of(const std::string& option, const std::string& text, const std::map<std::string, Value>& choices) {
  if (const auto found = choices.find(text); found != choices.end()) return found->second;
  std::string names;
  // The map is sorted by name, so the message lists the choices alphabetically, as in "always,
  // auto, never", whatever order the table row gives them in.
  for (const auto& [name, value] : choices) names += (names.empty() ? "" : ", ") + name;
  throw Mistake{option + " " + in_quotes(text) + ": not one of " + names};
}

// Each port says what its master can do through it (port_abilities): the
// options it cannot follow are refused before anything is sent.
void options_for_port(const Options& options, const std::string& port) {
  // The first option in the chain that the port cannot follow is the one named, so a second one
  // shows up after the first is removed. --baud, --parity and --stop-bits are judged by
  // line_given, because their values are set even when the user gave none.
  const PortAbilities can = port_abilities(port);
  const bool detect = options.mode == ModeKind::detect;
  const bool listen = options.mode == ModeKind::listen;
  const LineOptionsGiven& given = options.line_given;
  // A Modbus TCP gateway sets its own line and frames it itself: the
  // options that set or search the line, or show its frames, do not apply.
  const char* option = !can.frames_line && given.baud        ? "--baud"
                       : !can.frames_line && given.parity    ? "--parity"
                       : !can.frames_line && given.stop_bits ? "--stop-bits"
                       : !can.sets_line && detect            ? "--detect"
                       : !can.listens && listen              ? "--listen"
                       : !can.traces && options.trace        ? "--trace"
                       : !can.traces && options.capture      ? "--capture"
                       : !can.switches_rs485 && options.line.rs485 ? "--rs485"
                                                                    : nullptr;
  if (option == nullptr) return;
  // The reason follows from the same abilities, tested in the same order: a port that does not
  // frame its line gets the gateway's reason whichever option was found. The comparison with
  // "--rs485" makes a std::string so that the text is compared and not the pointer.
  const std::string why =
      !can.frames_line ? "a Modbus TCP gateway sets its own serial line (its baud rate, parity and stop bits are set "
                         "on the gateway) and frames it itself"
      : option == std::string("--rs485")
          ? "a device server drives its own line: its RS485 mode is set on the server"
          : "the line of a raw device server is set on the server (rfc2217:// sets it from here)";
  throw Mistake{std::string(option) + " does not apply to " + escape_controls(port) + ": " + why};
}

void choose_format(Reading& reading, OutputFormat format) {
  // The same format twice is accepted: --json --json passes, while --json --csv fails at the
  // second option.
  if (reading.options.format != OutputFormat::text && reading.options.format != format) {
    throw Mistake{"--json and --csv each choose the output: give one of them"};
  }
  reading.options.format = format;
}

// The last mode given wins here without complaint; mode_mistakes looks at the names given and
// refuses a second mode later.
void choose_mode(Reading& reading, ModeKind kind) { reading.options.mode = kind; }

// What an option takes after its name.
enum class Takes {
  nothing,          // a flag: --detect
  value,            // --baud N, --baud=N
  optional_number,  // --listen [SECONDS]: the next argument when it is a number
};

// One option: its names, its value, its line in --help and in the usage,
// and what it does to the options read.
struct OptionRow {
  // This spelling goes into Reading::given, so the rules that look up an option there must use it
  // too.
  const char* name;
  const char* short_name;  // none when it has none
  Takes takes;
  const char* value_name;  // "DEVICE", "[SECONDS]"; "=WHEN" for a value written attached
  const char* help;        // one line
  // Its place in the usage, with the options it is an alternative to
  // ("--json | --csv"); none when an earlier row's names it.
  const char* usage;
  // Called once for each time the option appears: --port adds to a list, while a second --baud
  // replaces the first. For Takes::value read_options makes sure that value is present, so those
  // functions read it without a test; for Takes::optional_number they must test it.
  void (*apply)(Reading& reading, const std::string& name, const std::optional<std::string>& value);
};

// The order of the rows is the order in the usage and in --help. The table is built at the first
// call and lives until the program ends, so the pointers that row_named returns stay valid.
const std::vector<OptionRow>& option_rows() {
  using Value = const std::optional<std::string>&;
  static const std::vector<OptionRow> rows = {
      {"--port", nullptr, Takes::value, "DEVICE", "scan DEVICE, or a bus on the network; repeat for several",
       "[--port DEVICE... | --find TEXT]",
       [](Reading& r, const std::string&, Value port) {
         // Checked as it is read, so the comparisons of ports in check_together work on names that
         // port_mistake has accepted.
         if (const auto mistake = port_mistake(*port)) throw Mistake{*mistake};
         r.options.ports.push_back(*port);
       }},
      {"--find", nullptr, Takes::value, "TEXT", "scan the one port whose description is exactly TEXT", nullptr,
       [](Reading& r, const std::string&, Value text) { r.options.find = *text; }},
      {"--json", nullptr, Takes::nothing, "", "write the results as one JSON document", "[--json | --csv]",
       [](Reading& r, const std::string&, Value) { choose_format(r, OutputFormat::json); }},
      {"--csv", nullptr, Takes::nothing, "", "write the results as a CSV table", nullptr,
       [](Reading& r, const std::string&, Value) { choose_format(r, OutputFormat::csv); }},
      {"--color", nullptr, Takes::value, "=WHEN", "colours: auto (default), always or never", "[--color=WHEN]",
       [](Reading& r, const std::string& name, Value when) {
         // The type is spelt out because a braced list gives the compiler nothing to deduce Value
         // from.
         r.options.colour = one_of<ColourChoice>(
             name, *when,
             {{"auto", ColourChoice::automatic}, {"always", ColourChoice::always}, {"never", ColourChoice::never}});
       }},
      // Any whole number: whether the port can take the speed is the port's
      // to say when it is opened.
      {"--baud", nullptr, Takes::value, "N", "line speed in baud, such as 9600 (default 19200)", "[--baud N]",
       [](Reading& r, const std::string& name, Value speed) {
         // The upper limit, 1L << 30, is 1073741824 and still fits a 32-bit int, so the cast loses
         // nothing.
         r.options.line.baud = static_cast<int>(whole_number(name, *speed, 1, 1L << 30));
         // Noted apart from the value: --baud 19200 equals the default, yet options_for_port must
         // refuse it for a port that does not frame its own line.
         r.options.line_given.baud = true;
       }},
      {"--parity", nullptr, Takes::value, "P", "none (default), even or odd", "[--parity none|even|odd]",
       [](Reading& r, const std::string& name, Value parity) {
         r.options.line.parity =
             one_of<Parity>(name, *parity, {{"none", Parity::none}, {"even", Parity::even}, {"odd", Parity::odd}});
         r.options.line_given.parity = true;
       }},
      {"--stop-bits", nullptr, Takes::value, "N", "1 (default) or 2", "[--stop-bits 1|2]",
       [](Reading& r, const std::string& name, Value bits) {
         r.options.line.stop_bits = one_of<int>(name, *bits, {{"1", 1}, {"2", 2}});
         r.options.line_given.stop_bits = true;
       }},
      {"--rs485", nullptr, Takes::nothing, "", "the port in its driver's RS485 mode while scanning", "[--rs485]",
       [](Reading& r, const std::string&, Value) { r.options.line.rs485 = true; }},
      {"--timeout", nullptr, Takes::value, "MS", "time each address has to begin its answer (default 100)",
       "[--timeout MS]",
       [](Reading& r, const std::string& name, Value ms) {
         r.options.line.response_timeout = std::chrono::milliseconds(whole_number(name, *ms, 1, longest_timeout_ms));
         // line_for_port reads this flag: without it the port's own default time-out takes the
         // place of this one.
         r.options.line_given.timeout = true;
       }},
      {"--addresses", nullptr, Takes::value, "LIST", "slave addresses to ask: 1-247, 1,3,10-20 (default 1-16)",
       "[--addresses LIST]",
       [](Reading& r, const std::string& name, Value list) {
         auto addresses = read_address_list(*list);
         // get_if gives null when the variant holds addresses, so the std::get below is reached
         // with a vector in it. The message shortens the list, which may be very long.
         if (const std::string* why = std::get_if<std::string>(&addresses)) {
           throw Mistake{name + " " + in_quotes(shown_list_text(*list)) + ": " + *why};
         }
         r.options.scan.addresses = std::move(std::get<std::vector<int>>(addresses));
       }},
      {"--detect", nullptr, Takes::nothing, "", "find the line settings at which nodes answer, then scan",
       "[--detect | --listen [SECONDS]]",
       [](Reading& r, const std::string&, Value) { choose_mode(r, ModeKind::detect); }},
      {"--listen", nullptr, Takes::optional_number, "[SECONDS]",
       "send nothing: listen to a line in use (default 8 s)", nullptr,
       [](Reading& r, const std::string& name, Value seconds) {
         choose_mode(r, ModeKind::listen);
         // Without SECONDS the duration keeps the value it has in Options.
         if (seconds) r.options.listen.duration = std::chrono::seconds(whole_number(name, *seconds, 1, longest_listening_s));
       }},
      {"--map", nullptr, Takes::value, "ADDRESS",
       "find the registers ADDRESS holds (a read may clear some)", "[--map ADDRESS]",
       [](Reading& r, const std::string& name, Value list) {
         choose_mode(r, ModeKind::map);
         // Read by the same rules as --addresses and stored in the same field, so the later of the
         // two on the command line would replace the other.
         auto addresses = read_address_list(*list);
         if (const std::string* why = std::get_if<std::string>(&addresses)) {
           throw Mistake{name + " " + in_quotes(shown_list_text(*list)) + ": " + *why};
         }
         r.options.scan.addresses = std::move(std::get<std::vector<int>>(addresses));
       }},
      {"--map-range", nullptr, Takes::value, "FIRST-LAST", "the addresses --map searches (default 0-9999)",
       "[--map-range FIRST-LAST]",
       [](Reading& r, const std::string& name, Value range) {
         // The split is at the first dash, so a negative number cannot slip in: "-5-10" has an
         // empty first part, and "10--5" has -5 as its last, below the limit of 0.
         const auto dash = range->find('-');
         if (dash == std::string::npos) throw Mistake{name + " " + in_quotes(*range) + ": not of the form FIRST-LAST"};
         // The name is extended so that the message says which end is wrong, as in "--map-range
         // first 'x'". 65535 is the highest address that Modbus can carry in its 16 bits.
         const long first = whole_number(name + " first", range->substr(0, dash), 0, 65535);
         const long last = whole_number(name + " last", range->substr(dash + 1), 0, 65535);
         // Equal ends pass: 40-40 searches one address.
         if (first > last) throw Mistake{name + " " + in_quotes(*range) + ": the first address is after the last"};
         r.options.map.settings.range = {static_cast<int>(first), static_cast<int>(last)};
       }},
      {"--map-step", nullptr, Takes::value, "N",
       "--map finds all blocks of N or more addresses (default 8)", "[--map-step N]",
       [](Reading& r, const std::string& name, Value step) {
         r.options.map.settings.step = static_cast<int>(whole_number(name, *step, 1, most_map_step));
       }},
      {"--trace", nullptr, Takes::value, "FILE", "write every frame sent and heard to FILE", "[--trace FILE]",
       [](Reading& r, const std::string&, Value file) {
         // --trace= and an empty quoted argument both arrive here as an empty value, which
         // read_options lets through.
         if (file->empty()) throw Mistake{"--trace needs a file name"};
         r.options.trace = *file;
       }},
      {"--capture", nullptr, Takes::value, "FILE", "write the frames to FILE for Wireshark (-: standard output)",
       "[--capture FILE]",
       [](Reading& r, const std::string&, Value file) {
         if (file->empty()) throw Mistake{"--capture needs a file name, or - for standard output"};
         r.options.capture = *file;
       }},
      {"--expect", nullptr, Takes::value, "FILE", "compare with the installation FILE describes", "[--expect FILE]",
       [](Reading& r, const std::string&, Value file) {
         if (file->empty()) throw Mistake{"--expect needs a file name"};
         r.options.scan.expect = *file;
       }},
      {"--identify", nullptr, Takes::nothing, "", "ask each answering node who it is", "[--identify]",
       [](Reading& r, const std::string&, Value) { r.options.scan.identify = true; }},
      {"--retries", nullptr, Takes::value, "N", "ask up to N (0-5) times more when an answer is not read",
       "[--retries N]",
       [](Reading& r, const std::string& name, Value count) {
         r.options.scan.retries = static_cast<int>(whole_number(name, *count, 0, most_retries));
       }},
      {"--repeat", nullptr, Takes::value, "N", "scan N times: each node's health, where a fault lies",
       "[--repeat N]",
       [](Reading& r, const std::string& name, Value count) {
         r.options.scan.repeat = static_cast<int>(whole_number(name, *count, 1, most_passes));
       }},
      {"--help", "-h", Takes::nothing, "", "print this help and exit", nullptr,
       [](Reading& r, const std::string&, Value) { r.asked_help = true; }},
      {"--version", nullptr, Takes::nothing, "", "print the version and exit", nullptr,
       [](Reading& r, const std::string&, Value) { r.asked_version = true; }},
  };
  return rows;
}

const OptionRow* row_named(const std::string& name) {
  for (const OptionRow& row : option_rows()) {
    // short_name is tested first, because comparing a std::string with a null pointer is
    // undefined.
    if (name == row.name || (row.short_name && name == row.short_name)) return &row;
  }
  return nullptr;
}

// The usage's lines, each option's place from its row, wrapped to the width.
std::vector<std::string> synopsis_lines() {
  const std::string first = "usage: boardscan ";
  const std::string indent(first.size(), ' ');
  std::vector<std::string> lines = {first};
  bool line_empty = true;
  for (const OptionRow& row : option_rows()) {
    // An option without a place of its own is already named in another row's text, as --find is in
    // that of --port, or in the last line added below.
    if (!row.usage) continue;
    const std::string item = row.usage;
    // The prefix takes 17 columns and the --port item 32, which makes 49; "[--json | --csv]"
    // brings the line to 66. "[--color=WHEN]" would need 66 + 1 + 14 = 81, more than 80, so it
    // starts the next line. An item too wide for a fresh line is still put there, since line_empty
    // stops a further break.
    if (!line_empty && lines.back().size() + 1 + item.size() > usage_width) {
      lines.push_back(indent);
      line_empty = true;
    }
    lines.back() += (line_empty ? "" : " ") + item;
    line_empty = false;
  }
  lines.push_back("       boardscan -h | --help | --version");
  return lines;
}

void print_synopsis(std::ostream& out) {
  for (const std::string& line : synopsis_lines()) out << line << "\n";
}

// "--port DEVICE", "-h, --help", "--color=WHEN"
std::string option_heading(const OptionRow& row) {
  std::string heading = row.short_name ? std::string(row.short_name) + ", " + row.name : std::string(row.name);
  const std::string value = row.value_name;
  // A value name that begins with "=" is attached to the option, and another one follows a space.
  if (!value.empty()) heading += (value[0] == '=' ? "" : " ") + value;
  return heading;
}

void print_usage(std::ostream& out) {
  print_synopsis(out);
  out << "\n"
         "Lists the serial ports, asks which one leads to the RS485 bus, reads input\n"
         "registers 0 to 4 of Modbus RTU addresses 1 to 16 and shows each node's\n"
         "registers and analog boards. It never writes to a node.\n"
         "\n";
  constexpr std::size_t column = 21;
  for (const OptionRow& row : option_rows()) {
    std::string line = "  " + option_heading(row);
    // "  --port DEVICE" has 15 characters and gets 6 spaces, so its help starts in column 21. "
    // --map-range FIRST-LAST" has 24 and gets a single space, so its help starts further right.
    line += line.size() < column ? std::string(column - line.size(), ' ') : std::string(" ");
    out << line << row.help << "\n";
  }
  // The numbers printed come from a default LineSettings, so this line follows a change of the
  // defaults. The defaults written in the rows' help texts are plain text and must be changed by
  // hand.
  const LineSettings defaults;
  out << "\n"
         "Line: "
      << line_text(defaults) << ", time-out " << defaults.response_timeout.count()
      << " ms.\n"
         "Exit status: 0 scanned, 1 failure, 2 a mistake on the command line,\n"
         "3 the installation differs from --expect FILE,\n"
         "4 --repeat or --listen found a fault at a node or on the line.\n"

         "Every option, each mode and the reports: man boardscan, and README.md.\n";
}

// The mode chosen refuses the options it takes no part of; two modes that
// do not refuse each other are still one too many.
void mode_mistakes(const Reading& reading) {
  // Works from the names given and not from options.mode, which keeps the last mode alone and
  // would hide a second one.
  std::vector<const Mode*> chosen;
  for (const Mode& one : modes()) {
    if (one.option && reading.given.count(one.option)) chosen.push_back(&one);
  }
  // The refusals come before the count, so when one mode lists another's option among those it
  // refuses, the user reads that mode's own reason rather than the general message below.
  for (const Mode* one : chosen) {
    for (const std::string& other : one->refuses) {
      if (reading.given.count(other)) {
        throw Mistake{std::string(one->option) + " " + one->why_not + ": it takes no " + other};
      }
    }
  }
  if (chosen.size() > 1) {
    throw Mistake{std::string(chosen[0]->option) + " and " + chosen[1]->option +
                  " each choose what boardscan does: give one of them"};
  }
}

// The options that hold together, checked once all are read.
void check_together(const Reading& reading) {
  // The first rule broken is the one reported, so the order decides which message a user sees.
  // Rules on the options themselves come first; what a port can do and whether the time-out
  // suffices come last.
  const Options& options = reading.options;
  if (!options.ports.empty() && options.find) {
    throw Mistake{"--port and --find each name the port: give one of them"};
  }
  // Each port is put back by a signal that ends the program mid-scan: as
  // many as that can keep track of.
  if (options.ports.size() > ports_restored_on_signals) {
    throw Mistake{"at most " + std::to_string(ports_restored_on_signals) + " ports at once: give --port up to " +
                  std::to_string(ports_restored_on_signals) + " times"};
  }
  // Compares the ports in pairs. The limit above has already bounded how many there are.
  if (const auto mistake = same_port_mistake(options.ports)) throw Mistake{*mistake};
  if (options.ports.size() > 1 && options.scan.expect) {
    throw Mistake{"--expect compares one installation: give one --port with it"};
  }
  // Two outputs on one stream would mix, so the capture may go to standard output as long as no
  // document is written there.
  if (options.capture_on_standard_output() && options.document()) {
    throw Mistake{std::string("--capture - writes to standard output, where ") +
                  (options.format == OutputFormat::json ? "--json" : "--csv") +
                  "'s document goes: give the capture a file"};
  }
  if (options.ports.size() > 1 && options.trace) {
    throw Mistake{"--trace follows one bus: give one --port with it"};
  }
  // Must run before options.mode is used below: with two modes given that field holds just the
  // later one, and the message would blame the wrong thing.
  mode_mistakes(reading);
  if (options.mode == ModeKind::map && options.ports.size() > 1) {
    throw Mistake{"--map reads the nodes of one bus: give one --port with it"};
  }
  // Asks for the names given, because the range and the step have defaults and their values do not
  // show whether the user set them.
  for (const char* option : {"--map-range", "--map-step"}) {
    if (reading.given.count(option) && options.mode != ModeKind::map) {
      throw Mistake{std::string(option) + " belongs to --map: give --map ADDRESS with it"};
    }
  }
  if (options.scan.repeat) {
    // The passes add up one bus's health.
    const std::pair<bool, const char*> others[] = {{options.ports.size() > 1, "several --port"},
                                                   {options.scan.expect.has_value(), "--expect"},
                                                   {options.scan.identify, "--identify"}};
    // The first entry that holds is named in the message, so the order of the list matters when
    // several apply.
    for (const auto& [given, other] : others) {
      if (given) throw Mistake{std::string("--repeat checks one bus's health: it takes no ") + other};
    }
  }
  // Runs once for each --port, so with several ports one that cannot follow an option refuses the
  // whole command line.
  for (const std::string& port : options.ports) options_for_port(options, port);
  // The time-out in force is tested even when --timeout was not given, since the shortest one
  // allowed depends on the line settings and --baud may have changed those.
  if (const auto mistake = timeout_mistake(options.line)) {
    throw Mistake{"--timeout " + std::to_string(options.line.response_timeout.count()) + ": " + *mistake};
  }
}

// A value that begins with a dash is given as --name=VALUE.
bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// Decides whether the argument after --listen belongs to it. Digits alone count, with no limit on
// the size, which whole_number checks afterwards.
bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void read_options(const std::vector<std::string>& arguments, Reading& reading) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;  // --name=value
    // Only a name that begins with two dashes is split, and at its first "=": "--trace=a=b" gives
    // the value "a=b". "--trace=" gives an empty value, which is not the same as none.
    if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionRow* row = row_named(name);
    if (!row) {
      // An argument with a leading dash was meant as an option; another is probably a port typed
      // without --port, so the message shows how to give it.
      if (name.rfind('-', 0) == 0) throw Mistake{"unknown option " + in_quotes(arguments[i])};
      throw Mistake{"unexpected argument " + in_quotes(name) + " (to scan that port: --port " +
                    escape_controls(name) + ")"};
    }
    switch (row->takes) {
      case Takes::nothing:
        if (value) throw Mistake{name + " takes no value"};
        break;
      case Takes::value:
        // An option is never another option's value: --baud --port X lacks a speed.
        if (!value && (i + 1 >= arguments.size() || looks_like_option(arguments[i + 1]))) {
          throw Mistake{name + " needs a value"};
        }
        // Moves i on as well, so that the value is not read again as an argument of its own.
        if (!value) value = arguments[++i];
        break;
      case Takes::optional_number:
        // In "--listen 8s" the "8s" is left alone and fails in the next round as an unexpected
        // argument. "--listen=8s" has its value already and fails in whole_number.
        if (!value && i + 1 < arguments.size() && is_number(arguments[i + 1])) value = arguments[++i];
        break;
    }
    // Takes the row's name and not the one typed, so that both spellings of an option count as
    // one.
    reading.given.insert(row->name);
    row->apply(reading, name, value);
    // Reading stops at once and skips check_together: "--help --bogus" prints the help, while
    // "--bogus --help" has already failed at its first argument.
    if (reading.asked_help || reading.asked_version) return;
  }
  check_together(reading);
}

// Whether two names of local devices are the one device: the same file
// through a link (/dev/serial/by-id/...) or spelt otherwise (/dev/../dev/x),
// or the same name when it does not exist. (Comparing the files' identity
// would not do: the standard library refuses it for two devices.)
bool same_device(const std::string& a, const std::string& b) {
  // The overloads that take an error_code report a failure in it instead of throwing, so a path
  // that cannot be resolved leads to the comparison below.
  std::error_code error_a;
  std::error_code error_b;
  const auto path_a = std::filesystem::weakly_canonical(a, error_a);
  const auto path_b = std::filesystem::weakly_canonical(b, error_b);
  if (!error_a && !error_b) return path_a == path_b;
  // Compares the spelling alone, with "." and ".." worked out and links left as they are:
  // "/dev/../dev/x" becomes "/dev/x".
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

bool same_port(const std::string& a, const std::string& b) {
  // Network forms by the host and port they reach, whatever the scheme
  // (one device server's port).
  const auto network_a = port_endpoint(a);
  const auto network_b = port_endpoint(b);
  // One network form is enough to decide here. Against a local device the other side is empty, and
  // an empty optional differs from a filled one, so the two are not the same port.
  if (network_a || network_b) return network_a == network_b;
  return same_device(a, b);
}

}  // namespace

std::optional<std::string> port_mistake(const std::string& port) {
  if (port.empty()) return "--port needs a device name";
  // The name and the reason can both contain what the user typed, so both are escaped before they
  // reach the terminal.
  if (const auto mistake = port_name_mistake(port)) {
    return "--port " + in_quotes(shown_name(port)) + ": " + escape_controls(*mistake);
  }
  return std::nullopt;
}

std::optional<std::string> same_port_mistake(const std::vector<std::string>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // j starts after i, so each pair is compared once and no port with itself. The first pair that
    // matches ends the search.
    for (std::size_t j = i + 1; j < ports.size(); ++j) {
      if (!same_port(ports[i], ports[j])) continue;
      // Identical spelling gets the shorter message; two spellings of one port are both shown,
      // since the user may not see that they agree.
      if (ports[i] == ports[j]) return "--port " + in_quotes(ports[i]) + " is given twice: give each port once";
      return "--port " + in_quotes(ports[i]) + " and --port " + in_quotes(ports[j]) +
             " are the same port: give each port once";
    }
  }
  return std::nullopt;
}

// One expected node with an identification is enough to switch it on without --identify. expected
// is tested first, because there may be no plan to look through.
bool ScanOptions::identifies() const {
  return identify || (expected && std::any_of(expected->begin(), expected->end(), [](const ExpectedNode& node) {
                        return node.identification.has_value();
                      }));
}

LineSettings line_for_port(const Options& options, const std::string& port) {
  // Works on a copy, so options stays as it was read and each port can get its own time-out.
  LineSettings line = options.line;
  // The port's default applies when nobody chose a time-out. One from --timeout is kept, and so
  // are line settings marked as coming from a plan.
  if (!options.line_given.timeout && !options.scan.line_from_plan) {
    line.response_timeout = port_abilities(port).default_response_timeout;
  }
  return line;
}

std::optional<std::string> timeout_mistake(const LineSettings& line) {
  // A node keeps the line quiet for the gap between frames after a request
  // before it begins its answer: a shorter time-out could hear no node at
  // all, and every answer would come while the next address is asked.
  const auto shortest = shortest_response_timeout(line);
  // A time-out equal to the shortest is accepted. The text returned has no option name in it;
  // check_together puts "--timeout" and the value before it.
  if (line.response_timeout >= shortest) return std::nullopt;
  return "at " + std::to_string(line.baud) + " baud a node may not begin its answer that soon; the shortest "
         "time-out there is " + std::to_string(shortest.count()) + " ms";
}

std::variant<Options, int> read_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                             std::ostream& err) {
  Reading reading;
  try {
    read_options(arguments, reading);
  } catch (const Mistake& mistake) {
    // The message, the synopsis and the hint go to err, so a caller that reads the program's
    // standard output gets none of them.
    err << "boardscan: " << mistake.text << "\n";
    print_synopsis(err);
    err << "Try 'boardscan --help' for more.\n";
    return 2;
  }
  // Help that was asked for is a success: it goes to out with status 0, unlike the synopsis after
  // a mistake.
  if (reading.asked_help) {
    print_usage(out);
    return 0;
  }
  if (reading.asked_version) {
    out << "boardscan " << library_version() << "\n";
    return 0;
  }
  // Reached when the options were read and held together. The int in the variant is an exit
  // status, so a caller that gets one has nothing left to run.
  return reading.options;
}

}  // namespace boardscan
