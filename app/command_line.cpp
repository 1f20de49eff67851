#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "app/address_list.h"
#include "terminal/quoted_text.h"
#include <boardscan/bus_listening.h>
#include <boardscan/library.h>
#include <boardscan/line_detection.h>
#include <boardscan/line_settings.h>
#include <boardscan/real_platform.h>
#include "serial/line_speeds.h"
#include "serial/network_address.h"

namespace boardscan {

namespace {

// Longest time-out worth waiting for at every address asked.
constexpr long longest_timeout_ms = 60000;
// Longest listening --listen takes: an hour.
constexpr long longest_listening_s = 3600;

void print_synopsis(std::ostream& out) {
  out << "usage: boardscan [--port DEVICE... | --find TEXT] [--json | --csv]\n"
         "                 [--color=WHEN] [--baud N] [--parity none|even|odd]\n"
         "                 [--stop-bits 1|2] [--rs485] [--timeout MS]\n"
         "                 [--addresses LIST] [--detect | --listen [SECONDS]] [--trace FILE]\n"
         "                 [--expect FILE] [--identify]\n"
         "       boardscan -h | --help | --version\n";
}

void print_usage(std::ostream& out) {
  const LineSettings defaults;
  print_synopsis(out);
  const auto listening_s = std::chrono::duration_cast<std::chrono::seconds>(default_listening).count();
  const auto per_setting_s = std::chrono::duration_cast<std::chrono::seconds>(listening_per_setting).count();
  const auto before_s = std::chrono::duration_cast<std::chrono::seconds>(listening_before_detection).count();
  const auto gateway_default = port_abilities("modbus-tcp://gateway").default_response_timeout;
  out << "\n"
         "Lists the serial ports, asks which one leads to the RS485 bus, then reads\n"
         "input registers 0 to 4 (Modbus RTU, function code 4) of slave addresses\n"
         "1 to 16 (or those --addresses lists) and shows, for every node that\n"
         "answers, its registers and the analog input and output boards it\n"
         "carries. It never writes to a node.\n"
         "\n"
         "  --port DEVICE    scan DEVICE (such as /dev/ttyUSB0 or COM3) without\n"
         "                   listing the ports or asking; or a bus on the network:\n"
         "                   tcp://HOST:PORT, a device server that passes the bytes\n"
         "                   on as they are (its line settings are set on it;\n"
         "                   --baud, --parity and --stop-bits only time the line;\n"
         "                   --detect and --listen do not apply),\n"
         "                   rfc2217://HOST:PORT, a device server that takes the\n"
         "                   line settings (RFC 2217), or modbus-tcp://HOST[:PORT],\n"
         "                   a Modbus TCP gateway (port 502 unless given; the line\n"
         "                   is the gateway's: --baud, --parity, --stop-bits,\n"
         "                   --detect, --listen and --trace do not apply); given\n"
         "                   several times (up to 16), scan every bus at the same\n"
         "                   time and show each bus's results under a line naming\n"
         "                   its port, in the order given (with --json an array of\n"
         "                   one document per port, null for a port that could not\n"
         "                   be opened; with --csv a port column)\n"
         "  --find TEXT      scan the one port whose description is exactly TEXT\n"
         "  --json           write the results as one JSON document on standard\n"
         "                   output; messages go to standard error\n"
         "  --csv            write the results as a table of comma-separated values\n"
         "                   on standard output, a header and one row per address\n"
         "                   asked; messages (and --expect's differences) go to\n"
         "                   standard error\n"
         "  --color=WHEN     auto (colours on a terminal, unless NO_COLOR is set),\n"
         "                   always or never; default auto\n"
         "  --baud N         line speed in baud: any speed the port can take, such as\n"
         "                   110, 9600 or 250000\n"
         "  --parity P       none, even or odd\n"
         "  --stop-bits N    1 or 2\n"
         "  --rs485          put the port in its driver's RS485 mode while scanning: RTS\n"
         "                   turns the transceiver to send, with the driver's delays\n"
         "                   (Linux; RTS toggling on Windows); the port's RS485\n"
         "                   settings are put back at the end\n"
         "  --timeout MS     how long each address has to begin its answer after the\n"
         "                   request has left the line, in milliseconds; over the\n"
         "                   network the round trip, measured when connecting, comes\n"
         "                   on top (through a gateway it counts from the request\n"
         "                   sent, and must cover the gateway's own wait for a\n"
         "                   silent node: there the default is "
      << gateway_default.count() << ")\n"
         "  --addresses LIST the slave addresses to ask, 1 to 247: addresses and\n"
         "                   ranges separated by commas, such as 1-247 or 1,3,10-20;\n"
         "                   asked in ascending order, each once; default 1-16\n"
         "  --detect         find the line settings at which nodes answer, trying the\n"
         "                   settings given (or the default) first, then the common\n"
         "                   ones; then scan at them. It listens "
      << before_s << " s first: a line\n"
         "                   where another master talks has its settings found by\n"
         "                   listening alone, with nothing sent\n"
         "  --listen [SECONDS]\n"
         "                   send nothing: find the settings of a line in use by\n"
         "                   listening (at most "
      << per_setting_s << " s at each setting, unless --baud,\n"
         "                   --parity or --stop-bits give them), listen SECONDS\n"
         "                   there (default "
      << listening_s << ", at most 3600) and report the master's\n"
         "                   requests and each address's answers, times and faults;\n"
         "                   Ctrl+C ends it with the report so far\n"
         "  --trace FILE     write every frame sent and heard to FILE, with its time\n"
         "                   and what it was taken for (echo, answer, other master...)\n"
         "  --expect FILE    compare the installation with FILE, an earlier --json\n"
         "                   report or a list of nodes and their boards; the line\n"
         "                   settings of a report are used where --baud, --parity,\n"
         "                   --stop-bits or --timeout does not give them; a report\n"
         "                   made with --identify compares the identification too\n"
         "                   (and the nodes are identified as --identify does)\n"
         "  --identify       ask each answering node who it is: Read Device\n"
         "                   Identification (function 43: vendor, product and\n"
         "                   revision), or Report Server ID (function 17) where\n"
         "                   the node refuses that; shown under the node, and in\n"
         "                   --json and --csv. Costs one more exchange per\n"
         "                   answering node, one more per \"more follows\" of its\n"
         "                   answer, and one for function 17 where 43 is refused\n"
         "  -h, --help       print this help and exit\n"
         "  --version        print the version and exit\n"
         "\n"
         "Line: "
      << line_text(defaults) << "; an address that has not\n"
      << "begun its answer within " << defaults.response_timeout.count()
      << " ms of the request's end is reported silent.\n"
      << "\n"
         "Exit status:\n"
         "  0  the bus was scanned (silent addresses included), or the prompt's run\n"
         "     ended with a reported failure (no port, a typed line that is no port\n"
         "     number)\n"
         "  1  failure: the port named by --port or --find cannot be used or failed\n"
         "     during the scan, --find finds no single port, the trace or standard\n"
         "     output cannot be written, a failure ended a --json or --csv run\n"
         "     early, nothing answered at any setting --detect tried, --listen heard\n"
         "     no valid frame\n"
         "  2  a mistake on the command line, or a --expect FILE that is no report\n"
         "  3  the installation differs from the one --expect FILE describes\n"
         "With several --port, the status is 1 when any bus gave 1, else 0.\n";
}

// A mistake on the command line, named in one line.
struct Mistake {
  std::string text;
};

std::string in_quotes(const std::string& text) { return "'" + escape_quoted(text) + "'"; }

// A value that begins with a dash is given as --name=VALUE.
bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

long whole_number(const std::string& option, const std::string& text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw Mistake{option + " " + in_quotes(text) + ": not a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high)};
  }
  return value;
}

// Any whole number: whether the port can take the speed is the port's to
// say when it is opened.
int line_speed(const std::string& text) { return static_cast<int>(whole_number("--baud", text, 1, 1L << 30)); }

template <typename Value>
Value one_of(const std::string& option, const std::string& text, const std::map<std::string, Value>& choices) {
  if (const auto found = choices.find(text); found != choices.end()) return found->second;
  std::string names;
  for (const auto& [name, value] : choices) names += (names.empty() ? "" : ", ") + name;
  throw Mistake{option + " " + in_quotes(text) + ": not one of " + names};
}

// Each port says what its master can do through it (port_abilities): the
// options it cannot follow are refused before anything is sent.
void options_for_port(const Options& options, const std::string& port) {
  const PortAbilities can = port_abilities(port);
  const LineOptionsGiven& given = options.line_given;
  // A Modbus TCP gateway sets its own line and frames it itself: the
  // options that set or search the line, or show its frames, do not apply.
  const char* option = !can.frames_line && given.baud        ? "--baud"
                       : !can.frames_line && given.parity    ? "--parity"
                       : !can.frames_line && given.stop_bits ? "--stop-bits"
                       : !can.sets_line && options.detect    ? "--detect"
                       : !can.listens && options.listen      ? "--listen"
                       : !can.traces && options.trace        ? "--trace"
                       : !can.switches_rs485 && options.line.rs485 ? "--rs485"
                                                                    : nullptr;
  if (option == nullptr) return;
  const std::string why =
      !can.frames_line ? "a Modbus TCP gateway sets its own serial line (its baud rate, parity and stop bits are set "
                         "on the gateway) and frames it itself"
      : option == std::string("--rs485")
          ? "a device server drives its own line: its RS485 mode is set on the server"
          : "the line of a raw device server is set on the server (rfc2217:// sets it from here)";
  throw Mistake{std::string(option) + " does not apply to " + escape_controls(port) + ": " + why};
}

void read_options(const std::vector<std::string>& arguments, Options& options, bool& asked_help,
                  bool& asked_version) {
  bool addresses_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> attached;  // --name=value
    if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      attached = name.substr(equals + 1);
      name.resize(equals);
    }
    const auto value = [&]() -> std::string {
      if (attached) return *attached;
      // An option is never another option's value: --baud --port X lacks a speed.
      if (i + 1 >= arguments.size() || looks_like_option(arguments[i + 1])) throw Mistake{name + " needs a value"};
      return arguments[++i];
    };
    const auto flag = [&] {
      if (attached) throw Mistake{name + " takes no value"};
    };

    if (name == "-h" || name == "--help") {
      flag();
      asked_help = true;
      return;
    }
    if (name == "--version") {
      flag();
      asked_version = true;
      return;
    }
    if (name == "--json" || name == "--csv") {
      flag();
      const OutputFormat format = name == "--json" ? OutputFormat::json : OutputFormat::csv;
      if (options.format != OutputFormat::text && options.format != format) {
        throw Mistake{"--json and --csv each choose the output: give one of them"};
      }
      options.format = format;
    } else if (name == "--port") {
      const std::string port = value();
      if (const auto mistake = port_mistake(port)) throw Mistake{*mistake};
      options.ports.push_back(port);
    } else if (name == "--find") {
      options.find = value();
    } else if (name == "--color") {
      options.colour = one_of<ColourChoice>(
          name, value(),
          {{"auto", ColourChoice::automatic}, {"always", ColourChoice::always}, {"never", ColourChoice::never}});
    } else if (name == "--baud") {
      options.line.baud = line_speed(value());
      options.line_given.baud = true;
    } else if (name == "--parity") {
      options.line.parity =
          one_of<Parity>(name, value(), {{"none", Parity::none}, {"even", Parity::even}, {"odd", Parity::odd}});
      options.line_given.parity = true;
    } else if (name == "--rs485") {
      flag();
      options.line.rs485 = true;
    } else if (name == "--stop-bits") {
      options.line.stop_bits = one_of<int>(name, value(), {{"1", 1}, {"2", 2}});
      options.line_given.stop_bits = true;
    } else if (name == "--timeout") {
      options.line.response_timeout = std::chrono::milliseconds(whole_number(name, value(), 1, longest_timeout_ms));
      options.line_given.timeout = true;
    } else if (name == "--addresses") {
      const std::string list = value();
      auto addresses = read_address_list(list);
      if (const std::string* why = std::get_if<std::string>(&addresses)) {
        throw Mistake{name + " " + in_quotes(shown_list_text(list)) + ": " + *why};
      }
      options.addresses = std::move(std::get<std::vector<int>>(addresses));
      addresses_given = true;
    } else if (name == "--detect") {
      flag();
      options.detect = true;
    } else if (name == "--listen") {
      // SECONDS is optional: taken when the next argument is a number.
      std::optional<std::string> seconds = attached;
      if (!seconds && i + 1 < arguments.size() && !arguments[i + 1].empty() &&
          arguments[i + 1].find_first_not_of("0123456789") == std::string::npos) {
        seconds = arguments[++i];
      }
      options.listen = seconds ? std::chrono::seconds(whole_number(name, *seconds, 1, longest_listening_s))
                               : std::chrono::duration_cast<std::chrono::seconds>(default_listening);
    } else if (name == "--expect") {
      options.expect = value();
      if (options.expect->empty()) throw Mistake{"--expect needs a file name"};
    } else if (name == "--identify") {
      flag();
      options.identify = true;
    } else if (name == "--trace") {
      options.trace = value();
      if (options.trace->empty()) throw Mistake{"--trace needs a file name"};
    } else if (name.rfind('-', 0) == 0) {
      throw Mistake{"unknown option " + in_quotes(arguments[i])};
    } else {
      throw Mistake{"unexpected argument " + in_quotes(name) + " (to scan that port: --port " + escape_controls(name) + ")"};
    }
  }
  if (!options.ports.empty() && options.find) {
    throw Mistake{"--port and --find each name the port: give one of them"};
  }
  // Each port is put back by a signal that ends the program mid-scan: as
  // many as that can keep track of.
  if (options.ports.size() > ports_restored_on_signals) {
    throw Mistake{"at most " + std::to_string(ports_restored_on_signals) + " ports at once: give --port up to " +
                  std::to_string(ports_restored_on_signals) + " times"};
  }
  if (options.ports.size() > 1 && options.expect) {
    throw Mistake{"--expect compares one installation: give one --port with it"};
  }
  if (options.ports.size() > 1 && options.trace) {
    throw Mistake{"--trace follows one bus: give one --port with it"};
  }
  if (options.listen) {
    // Listening sends nothing and asks no address.
    const std::pair<bool, const char*> others[] = {{options.detect, "--detect"},
                                                   {options.format == OutputFormat::csv, "--csv"},
                                                   {addresses_given, "--addresses"},
                                                   {options.trace.has_value(), "--trace"},
                                                   {options.expect.has_value(), "--expect"},
                                                   {options.identify, "--identify"}};
    for (const auto& [given, other] : others) {
      if (given) throw Mistake{std::string("--listen sends nothing and asks no address: it takes no ") + other};
    }
  }
  for (const std::string& port : options.ports) options_for_port(options, port);
  if (const auto mistake = timeout_mistake(options.line)) {
    throw Mistake{"--timeout " + std::to_string(options.line.response_timeout.count()) + ": " + *mistake};
  }
}

}  // namespace

std::optional<std::string> port_mistake(const std::string& port) {
  if (port.empty()) return "--port needs a device name";
  if (const auto mistake = port_name_mistake(port)) {
    return "--port " + in_quotes(shown_name(port)) + ": " + escape_controls(*mistake);
  }
  return std::nullopt;
}

bool Options::identifies() const {
  return identify || (expected && std::any_of(expected->begin(), expected->end(), [](const ExpectedNode& node) {
                        return node.identification.has_value();
                      }));
}

LineSettings line_for_port(const Options& options, const std::string& port) {
  LineSettings line = options.line;
  if (!options.line_given.timeout && !options.line_from_plan) {
    line.response_timeout = port_abilities(port).default_response_timeout;
  }
  return line;
}

std::optional<std::string> timeout_mistake(const LineSettings& line) {
  // A node keeps the line quiet for the gap between frames after a request
  // before it begins its answer: a shorter time-out could hear no node at
  // all, and every answer would come while the next address is asked.
  const auto shortest = shortest_response_timeout(line);
  if (line.response_timeout >= shortest) return std::nullopt;
  return "at " + std::to_string(line.baud) + " baud a node may not begin its answer that soon; the shortest "
         "time-out there is " + std::to_string(shortest.count()) + " ms";
}

std::variant<Options, int> read_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                             std::ostream& err) {
  Options options;
  bool asked_help = false;
  bool asked_version = false;
  try {
    read_options(arguments, options, asked_help, asked_version);
  } catch (const Mistake& mistake) {
    err << "boardscan: " << mistake.text << "\n";
    print_synopsis(err);
    err << "Try 'boardscan --help' for more.\n";
    return 2;
  }
  if (asked_help) {
    print_usage(out);
    return 0;
  }
  if (asked_version) {
    out << "boardscan " << library_version() << "\n";
    return 0;
  }
  return options;
}

}  // namespace boardscan
