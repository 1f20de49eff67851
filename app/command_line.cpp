#include "app/command_line.h"

#include <charconv>
#include <map>

#include "app/address_list.h"
#include "terminal/quoted_text.h"
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include "serial/line_speeds.h"
#include "serial/network_address.h"

namespace boardscan {

namespace {

// Longest time-out worth waiting for at every address asked.
constexpr long longest_timeout_ms = 60000;

void print_synopsis(std::ostream& out) {
  out << "usage: boardscan [--port DEVICE | --find TEXT] [--json | --csv]\n"
         "                 [--color=WHEN] [--baud N] [--parity none|even|odd]\n"
         "                 [--stop-bits 1|2] [--timeout MS] [--addresses LIST]\n"
         "                 [--detect] [--trace FILE] [--expect FILE]\n"
         "       boardscan -h | --help | --version\n";
}

void print_usage(std::ostream& out) {
  const LineSettings defaults;
  print_synopsis(out);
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
         "                   --detect does not apply),\n"
         "                   rfc2217://HOST:PORT, a device server that takes the\n"
         "                   line settings (RFC 2217), or modbus-tcp://HOST[:PORT],\n"
         "                   a Modbus TCP gateway (port 502 unless given; the line\n"
         "                   is the gateway's: --baud, --parity, --stop-bits,\n"
         "                   --detect and --trace do not apply)\n"
         "  --find TEXT      scan the one port whose description is exactly TEXT\n"
         "  --json           write the results as one JSON document on standard\n"
         "                   output; messages go to standard error\n"
         "  --csv            write the results as a table of comma-separated values\n"
         "                   on standard output, a header and one row per address\n"
         "                   asked; messages (and --expect's differences) go to\n"
         "                   standard error\n"
         "  --color=WHEN     auto (colours on a terminal, unless NO_COLOR is set),\n"
         "                   always or never; default auto\n"
         "  --baud N         line speed in baud\n"
         "  --parity P       none, even or odd\n"
         "  --stop-bits N    1 or 2\n"
         "  --timeout MS     how long each address has to begin its answer after the\n"
         "                   request has left the line, in milliseconds; over the\n"
         "                   network the round trip, measured when connecting, comes\n"
         "                   on top (through a gateway it counts from the request\n"
         "                   sent, and must cover the gateway's own wait)\n"
         "  --addresses LIST the slave addresses to ask, 1 to 247: addresses and\n"
         "                   ranges separated by commas, such as 1-247 or 1,3,10-20;\n"
         "                   asked in ascending order, each once; default 1-16\n"
         "  --detect         find the line settings at which nodes answer, trying the\n"
         "                   settings given (or the default) first, then the common\n"
         "                   ones; then scan at them\n"
         "  --trace FILE     write every frame sent and heard to FILE, with its time\n"
         "                   and what it was taken for (echo, answer, other master...)\n"
         "  --expect FILE    compare the installation with FILE, an earlier --json\n"
         "                   report or a list of nodes and their boards; the line\n"
         "                   settings of a report are used where --baud, --parity,\n"
         "                   --stop-bits or --timeout does not give them\n"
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
         "     early, nothing answered at any setting --detect tried\n"
         "  2  a mistake on the command line, or a --expect FILE that is no report\n"
         "  3  the installation differs from the one --expect FILE describes\n";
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

int line_speed(const std::string& text) {
  const long baud = whole_number("--baud", text, 1, 1L << 30);
  if (!is_line_speed(static_cast<int>(baud))) {
    std::string speeds;
    for (const int speed : line_speeds()) speeds += (speeds.empty() ? "" : ", ") + std::to_string(speed);
    throw Mistake{"--baud " + text + ": a serial port cannot be set to that speed; one of " + speeds};
  }
  return static_cast<int>(baud);
}

template <typename Value>
Value one_of(const std::string& option, const std::string& text, const std::map<std::string, Value>& choices) {
  if (const auto found = choices.find(text); found != choices.end()) return found->second;
  std::string names;
  for (const auto& [name, value] : choices) names += (names.empty() ? "" : ", ") + name;
  throw Mistake{option + " " + in_quotes(text) + ": not one of " + names};
}

// A Modbus TCP gateway sets its own line and frames it itself: the options
// that set or search the line, or show its frames, do not apply.
void gateway_options(const Options& options) {
  const LineOptionsGiven& given = options.line_given;
  const char* option = given.baud ? "--baud" : given.parity ? "--parity" : given.stop_bits ? "--stop-bits"
                       : options.detect                     ? "--detect"
                       : options.trace                      ? "--trace"
                                                            : nullptr;
  if (option == nullptr) return;
  throw Mistake{std::string(option) + " does not apply to " + escape_controls(*options.port) +
                ": a Modbus TCP gateway sets its own serial line (its baud rate, parity and stop bits are set on "
                "the gateway) and frames it itself"};
}

void read_options(const std::vector<std::string>& arguments, Options& options, bool& asked_help,
                  bool& asked_version) {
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
      options.port = value();
      const PortName port_name_read = read_port_name(*options.port);
      if (options.port->empty()) throw Mistake{"--port needs a device name"};
      if (const auto* mistake = std::get_if<std::string>(&port_name_read)) {
        throw Mistake{"--port " + in_quotes(*options.port) + ": " + escape_controls(*mistake)};
      }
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
    } else if (name == "--detect") {
      flag();
      options.detect = true;
    } else if (name == "--expect") {
      options.expect = value();
      if (options.expect->empty()) throw Mistake{"--expect needs a file name"};
    } else if (name == "--trace") {
      options.trace = value();
      if (options.trace->empty()) throw Mistake{"--trace needs a file name"};
    } else if (name.rfind('-', 0) == 0) {
      throw Mistake{"unknown option " + in_quotes(arguments[i])};
    } else {
      throw Mistake{"unexpected argument " + in_quotes(name) + " (to scan that port: --port " + escape_controls(name) + ")"};
    }
  }
  if (options.port && options.find) throw Mistake{"--port and --find each name the port: give one of them"};
  if (const auto address = options.port ? network_address(*options.port) : std::nullopt) {
    if (address->kind == NetworkAddress::Kind::modbus_tcp) gateway_options(options);
    if (address->kind == NetworkAddress::Kind::raw_tcp && options.detect) {
      throw Mistake{"--detect does not apply to " + escape_controls(*options.port) +
                    ": the line of a raw device server is set on the server (rfc2217:// sets it from here)"};
    }
  }
  if (const auto mistake = timeout_mistake(options.line)) {
    throw Mistake{"--timeout " + std::to_string(options.line.response_timeout.count()) + ": " + *mistake};
  }
}

}  // namespace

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
