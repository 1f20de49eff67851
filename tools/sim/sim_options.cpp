/*
 * Turns the command line into a SimOptions value, or throws std::invalid_argument with a message
 * for the user. parse_sim_options() walks the arguments once: bus settings, registers and map
 * blocks go straight into the options, while identification, faults and flaky behaviour are
 * collected and applied after the loop, so they may stand before the node they concern. The
 * helpers above it take single values apart, and whole_number() checks the form and range of
 * decimal numbers. Conditions that involve two options are also tested after the loop, when their
 * order no longer matters.
 */
#include "sim_options.h"

#include <charconv>
#include <stdexcept>

namespace boardscan::sim {

// main() prints this for --help. The limits, defaults and kinds are spelled out here by hand, so a
// change to a range in the parsers below has to be repeated in this text.
const char* const sim_usage =
    "usage: boardscan-sim [--preset plc|dcs] [--node ADDR=R0,R1,R2,R3,R4]...\n"
    "                     [--ident ADDR=VENDOR,PRODUCT,REVISION]...\n"
    "                     [--server-id ADDR=TEXT]...\n"
    "                     [--map ADDR=FUNCTION:FIRST-LAST,...]...\n"
    "                     [--fault ADDR=KIND]... [--flaky ADDR=PERCENT[:KIND]]...\n"
    "                     [--seed N] [--baud N] [--parity none|even|odd]\n"
    "                     [--stop-bits 1|2] [--wrong-settings silent|garbage]\n"
    "                     [--line-from-trace FILE] [--echo] [--noise N] [--master MS]\n"
    "                     [--master-in-silence MS] [--master-gap MS] [--log FILE]\n"
    "\n"
    "Creates a pseudo-terminal, prints its device name and answers Modbus RTU\n"
    "requests on it as the configured nodes until interrupted.\n"
    "\n"
    "  --preset plc|dcs  nodes of a PLC or a DCS configuration; the PLC's nodes 1\n"
    "                    and 2 have identification, node 5 none\n"
    "  --node ADDR=R0,R1,R2,R3,R4\n"
    "                    a node at slave address ADDR (1 to 247) with input\n"
    "                    registers 0 to 4 (each 0 to 65535); repeatable\n"
    "  --ident ADDR=VENDOR,PRODUCT,REVISION\n"
    "                    the node at ADDR answers Read Device Identification\n"
    "                    (function 43) with these basic objects, each up to 240\n"
    "                    bytes (objects that do not fit in one answer come in\n"
    "                    the next, \"more follows\"), and Report Server ID\n"
    "                    (function 17) with them as its data; \\xNN gives any\n"
    "                    byte (\\x2C a comma), \\\\ a backslash. A node without\n"
    "                    refuses both with exception 1\n"
    "  --server-id ADDR=TEXT\n"
    "                    the node at ADDR answers Report Server ID with TEXT\n"
    "                    as its data, and refuses function 43\n"
    "  --map ADDR=FUNCTION:FIRST-LAST,...\n"
    "                    the node at ADDR (made if none is) holds these blocks\n"
    "                    of coils (FUNCTION 1), discrete inputs (2), holding (3)\n"
    "                    or input registers (4), addresses 0 to 65535; it\n"
    "                    answers exception 2 outside them, exception 3 above\n"
    "                    125 registers or 2000 bits at once and exception 1 to\n"
    "                    a function 1 to 3 it holds none of; holding register\n"
    "                    A holds A, input register A A+256, bit A is on where\n"
    "                    A is a multiple of 3; repeatable\n"
    "  --fault ADDR=KIND the node at ADDR misbehaves; KIND is silent, crc,\n"
    "                    exception[:CODE], wrong-slave[:ADDR], short, late:MS,\n"
    "                    count:N (answers N registers whatever was asked),\n"
    "                    foreign (another master's exchange just before the\n"
    "                    answer), glitch (a stray byte before it), babble:MS\n"
    "                    (a broken answer, then noise for MS ms),\n"
    "                    short-late:MS (a broken answer starting at MS ms) or\n"
    "                    soon:MS (the answer begins MS ms after the request's\n"
    "                    end, too soon below 3.5 character times)\n"
    "  --flaky ADDR=PERCENT[:KIND]\n"
    "                    the node at ADDR fails PERCENT (0 to 100) requests in\n"
    "                    100, at random; KIND is crc (a broken CRC, the\n"
    "                    default), silent or late[:MS] (after MS ms, 200 by\n"
    "                    default); repeatable\n"
    "  --seed N          where the flaky nodes' failures fall (default 1): the\n"
    "                    same seed gives each node the same sequence\n"
    "  --baud N          pace every byte as a line at N baud (default 19200):\n"
    "                    any speed up to 4000000, such as 110, 9600 or 250000\n"
    "                    (a master sets one termios has no name for by its\n"
    "                    number); 0 answers at once. A node answers once the\n"
    "                    request is off the wire and 3.5 character times\n"
    "                    (at least 1.75 ms) have passed\n"
    "  --parity none|even|odd\n"
    "                    the nodes' parity bit (default none). A pseudo-terminal\n"
    "                    drops parity: a master on it never matches nodes with\n"
    "                    parity, unless its settings come from --line-from-trace\n"
    "  --stop-bits 1|2   1 (default) or 2 stop bits: with 8 data bits and the\n"
    "                    parity bit, a character takes 10 to 12 bit times\n"
    "  --wrong-settings silent|garbage\n"
    "                    what a master that set the port to another speed or\n"
    "                    framing than the nodes' gets: silence (the default; a\n"
    "                    node cannot read the request) or garbage of the\n"
    "                    answer's length; the log says why\n"
    "  --line-from-trace FILE\n"
    "                    take the master's line settings from FILE, a QEMU trace\n"
    "                    of serial_update_parameters events (qemu -msg\n"
    "                    timestamp=on -D FILE -trace serial_update_parameters),\n"
    "                    the latest event when a request arrives, instead of\n"
    "                    from the pseudo-terminal; with a 16550 UART wired to\n"
    "                    the pseudo-terminal this tells parity too; with\n"
    "                    --master, what QEMU leaves unread until the master\n"
    "                    asks next is dropped, as a wire keeps nothing\n"
    "  --echo            send every request back at once, as an adapter\n"
    "                    with its echo on does\n"
    "  --noise N         send N random bytes on the line from the start\n"
    "  --master MS       a master of the bus's own: every MS ms (10 to 60000) it\n"
    "                    asks the next node, in address order, for input\n"
    "                    registers 0 to 4, and the node answers, both heard on\n"
    "                    the line (as garbage by a port at other settings)\n"
    "  --master-in-silence MS\n"
    "                    a master of the bus's own that asks the next node, as\n"
    "                    --master does and with the very bytes a scan sends,\n"
    "                    MS ms (0 to 1000) after the end of each request to an\n"
    "                    address where no node is, while the port's master\n"
    "                    waits for an answer: the two never talk at once\n"
    "  --master-gap MS   --master's requests begin MS ms (0 to 1000) after the\n"
    "                    end of the answer before (or of the request, where no\n"
    "                    answer came) instead of every period: too soon below\n"
    "                    3.5 character times\n"
    "  --log FILE        append one line per request received: every byte\n"
    "                    that reaches the bus is in it\n";

// The list is built on the first call and lives until the program ends, so the pointer
// parse_sim_options() takes into it stays valid. An entry holds its name, the registers by slave
// address and, for some, identification objects by address. A new name also has to go into the
// usage text and the --preset error message, which both spell the names out.
const std::vector<Preset>& presets() {
  static const std::vector<Preset> all = {
      {"plc",
       {{1, {2, 0, 3, 8, 8}}, {2, {3, 2, 4, 1, 8}}, {5, {1, 7, 8, 8, 8}}},
       {{1, {"Northwind Controls", "RIO-2", "1.0"}}, {2, {"Northwind Controls", "RIO-4", "2.3"}}}},
      {"dcs",
       {{1, {4, 0, 2, 4, 6}},
        {2, {4, 1, 3, 5, 7}},
        {3, {4, 0, 3, 4, 7}},
        {4, {2, 2, 5, 8, 8}},
        {6, {3, 0, 1, 6, 8}},
        {7, {4, 6, 4, 3, 1}}}},
  };
  return all;
}

namespace {

// Being noreturn, it lets a function such as fault_of() end in a call to it without a return
// statement. main() catches the exception, prints the message and exits with status 2.
[[noreturn]] void bad(const std::string& message) { throw std::invalid_argument(message); }

// Its own, like the simulator's CRC: the simulated bus links none of
// boardscan's code, so that it stays an independent check of it.
long whole_number(std::string_view text, long low, long high, const std::string& what) {
  long value = 0;
  // from_chars accepts a minus sign but no plus sign or leading blank, and stops at the first
  // character that does not belong to the number. For "96x" it yields 96 with `end` at the x, so
  // the comparison with the end of the text is what rejects it. A number too large for long comes
  // back as an error. Both limits are inclusive.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    bad(what + " '" + std::string(text) + "' is not a whole number from " + std::to_string(low) + " to " +
        std::to_string(high));
  }
  return value;
}

// "ADDR=REST" -> address and REST.
std::pair<int, std::string> address_and_value(const std::string& option, const std::string& argument) {
  // Only the first '=' splits the argument, so the rest may contain more of them: "5=A=B" gives
  // address 5 and "A=B". An empty address fails in whole_number(), while an empty rest is passed
  // on for the option's own parser to judge.
  const auto equals = argument.find('=');
  if (equals == std::string::npos) bad(option + " '" + argument + "' needs the form ADDR=...");
  const int address = static_cast<int>(whole_number(argument.substr(0, equals), 1, 247, option + " address"));
  return {address, argument.substr(equals + 1)};
}

std::array<std::uint16_t, 5> registers_of(const std::string& text) {
  std::array<std::uint16_t, 5> registers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < registers.size(); ++i) {
    const auto comma = text.find(',', start);
    const bool last = i + 1 == registers.size();
    // The comma has to be missing at the fifth value and only there. "1,2,3" fails at the third
    // value, because no comma follows it, and a list of six fails at the fifth, because one does.
    if (last != (comma == std::string::npos)) bad("--node registers '" + text + "' must be five values");
    const std::string value = text.substr(start, last ? std::string::npos : comma - start);
    registers[i] = static_cast<std::uint16_t>(whole_number(value, 0, 65535, "--node register"));
    // After the fifth value `comma` is npos and this wraps to 0, which has no effect because the
    // loop ends there.
    start = comma + 1;
  }
  return registers;
}

// Text with C escapes: \xNN for any byte, \\ for a backslash.
std::string unescaped(const std::string& text, const std::string& option) {
  // Leaves by exception through bad(), so the statements after a call to it do not run and a
  // malformed escape adds no byte.
  const auto mistake = [&](const char* why) { bad(option + " '" + text + "': " + why); };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x') {
      unsigned value = 0;
      // Exactly two characters are read, so \x2C7 is a comma followed by the digit 7. In \x2G the
      // conversion succeeds with the 2 alone, and only the test of `end` shows that the second
      // digit is missing.
      const auto [end, error] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
      if (error != std::errc() || end != text.data() + i + 4) mistake("\\x needs two hex digits");
      bytes += static_cast<char>(value);
      // The escape is four characters long: three are skipped here and the fourth by the loop's
      // own step.
      i += 3;
    } else {
      mistake("a backslash begins \\xNN or \\\\");
    }
  }
  // The limit applies to the bytes after the escapes are resolved, so \x2C counts as one byte and
  // not as four.
  if (bytes.size() > longest_identification_value) {
    bad(option + " '" + text + "': longer than " + std::to_string(longest_identification_value) + " bytes");
  }
  return bytes;
}

std::vector<std::string> identification_of(const std::string& text) {
  std::vector<std::string> objects;
  std::size_t start = 0;
  for (;;) {
    // Commas are found before escapes are resolved, which is what lets \x2C put a comma inside a
    // value: "A\x2CB,P,1" gives "A,B", "P" and "1". Splitting after unescaping would give four
    // values there. Empty values are kept and counted, so ",," passes as three empty objects.
    const auto comma = text.find(',', start);
    objects.push_back(unescaped(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                "--ident"));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (objects.size() != 3) bad("--ident '" + text + "' must be three values: VENDOR,PRODUCT,REVISION");
  return objects;
}

// What a node with these objects answers to Report Server ID after its id
// and run indicator: the objects, a blank between them.
std::string server_data_of(const std::vector<std::string>& objects) {
  std::string data;
  // The blank is added only once `data` holds something, so "V", "P" and "1.0" become "V P 1.0"
  // with no blank in front.
  for (const std::string& object : objects) data += (data.empty() ? "" : " ") + object;
  // Each object may be as long as the limit by itself, so the joined text can exceed it and is cut
  // off there.
  return data.substr(0, longest_identification_value);
}

// "3:0-99,4:0-9" of --map, added to the node's map.
void add_map(Node& node, const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto colon = item.find(':');
    // The dash is looked for after the colon. In "3:0-99" the colon is at index 1 and the dash at
    // 3, which gives function 3, first address 0 and last address 99.
    const auto dash = item.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dash == std::string::npos) {
      bad("--map block '" + item + "' needs the form FUNCTION:FIRST-LAST");
    }
    const int function = static_cast<int>(whole_number(item.substr(0, colon), 1, 4, "--map function"));
    const int first = static_cast<int>(whole_number(item.substr(colon + 1, dash - colon - 1), 0, 65535, "--map first address"));
    // Passing `first` as the lower limit rejects a reversed block such as 3:9-5, while 3:9-9 is a
    // block of one address.
    const int last = static_cast<int>(whole_number(item.substr(dash + 1), first, 65535, "--map last address"));
    // Blocks are added behind those the node already has for this function, from this or an
    // earlier --map. They are neither merged nor checked for overlap.
    node.map[function].emplace_back(first, last);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

Fault fault_of(const std::string& text) {
  const auto colon = text.find(':');
  // Without a colon this takes the whole text. `detail` is then empty, just as it is after a bare
  // trailing colon, so no_detail() tests `colon` itself: "silent:" is refused although nothing
  // follows the colon.
  const std::string kind = text.substr(0, colon);
  const std::string detail = colon == std::string::npos ? "" : text.substr(colon + 1);
  auto no_detail = [&](FaultKind fault_kind) {
    if (colon != std::string::npos) bad("--fault '" + text + "' takes no ':' value");
    return Fault{fault_kind};
  };
  if (kind == "silent") return no_detail(FaultKind::silent);
  if (kind == "crc") return no_detail(FaultKind::bad_crc);
  if (kind == "wrong-slave") {
    // Without a value answer_address keeps its default of -1, which lets wrong-slave:0 ask for
    // address 0 and still differ from plain wrong-slave.
    Fault fault{FaultKind::wrong_slave};
    if (!detail.empty()) fault.answer_address = static_cast<int>(whole_number(detail, 0, 247, "--fault answer address"));
    return fault;
  }
  if (kind == "short") return no_detail(FaultKind::short_answer);
  if (kind == "exception") {
    // Code 4 repeats the default in Fault, so plain "exception" and "exception:4" give the same
    // fault.
    const int code = detail.empty() ? 4 : static_cast<int>(whole_number(detail, 1, 255, "--fault exception code"));
    return Fault{FaultKind::exception, code};
  }
  if (kind == "count") {
    // Tested here so that the message can show the expected form; whole_number() would reject the
    // empty text too, but only as a bad number.
    if (detail.empty()) bad("--fault count needs a register count: count:N");
    Fault fault{FaultKind::wrong_count};
    fault.register_count = static_cast<int>(whole_number(detail, 0, 125, "--fault register count"));
    return fault;
  }
  if (kind == "foreign") return no_detail(FaultKind::foreign);
  if (kind == "glitch") return no_detail(FaultKind::glitch);
  // These four kinds share the form KIND:MS and differ only in the FaultKind stored, so another
  // timed kind needs just one more pair here, besides the texts that list the kinds.
  for (const auto& [name, timed_kind] : {std::pair{"late", FaultKind::late}, std::pair{"babble", FaultKind::babble},
                                         std::pair{"short-late", FaultKind::short_late},
                                         std::pair{"soon", FaultKind::soon}}) {
    if (kind != name) continue;
    if (detail.empty()) bad(std::string("--fault ").append(kind).append(" needs a time: ").append(kind).append(":MS"));
    // The members are set by position, and exception_code stands before delay, so its default of 4
    // is repeated to reach the delay. "late:300" becomes kind late, code 4 and a delay of 300 ms.
    return Fault{timed_kind, 4, std::chrono::milliseconds(whole_number(detail, 0, 60000, "--fault " + kind + " time"))};
  }
  bad("--fault kind '" + kind +
      "' is not one of silent, crc, exception, wrong-slave[:ADDR], short, late:MS, count:N, foreign, glitch, "
      "babble:MS, short-late:MS, soon:MS");
}

// "PERCENT[:KIND]" of --flaky.
Flaky flaky_of(const std::string& text) {
  // Only the first colon splits, because the kind may have one of its own: "25:late:500" gives 25
  // percent and the kind "late:500".
  const auto colon = text.find(':');
  Flaky flaky;
  flaky.percent = static_cast<int>(whole_number(text.substr(0, colon), 0, 100, "--flaky percentage"));
  // The default applies only when there is no colon. "10" means broken CRCs in 10 of 100 requests,
  // while "10:" has an empty kind and is refused below.
  const std::string kind = colon == std::string::npos ? "crc" : text.substr(colon + 1);
  if (kind == "crc") {
    flaky.fault.kind = FaultKind::bad_crc;
  } else if (kind == "silent") {
    flaky.fault.kind = FaultKind::silent;
  } else if (kind == "late") {
    flaky.fault = {FaultKind::late, 4, std::chrono::milliseconds(200)};
  } else if (kind.rfind("late:", 0) == 0) {
    // The number starts after the five characters of "late:". With nothing behind the colon
    // whole_number() throws; only "late" without a colon gets the 200 ms above.
    flaky.fault = {FaultKind::late, 4, std::chrono::milliseconds(whole_number(kind.substr(5), 0, 60000, "--flaky late time"))};
  } else {
    bad("--flaky kind '" + kind + "' is not one of crc, silent, late[:MS]");
  }
  return flaky;
}

}  // namespace

SimOptions parse_sim_options(const std::vector<std::string>& arguments) {
  SimOptions options;
  std::vector<std::pair<int, Fault>> faults;
  std::vector<std::pair<int, Flaky>> flaky_nodes;
  // Identification, like faults, is given to nodes configured anywhere.
  std::vector<std::pair<int, Node>> identified;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--help" || option == "-h") {
      // Parsing goes on after --help, so a wrong argument behind it still throws and main() prints
      // that error instead of the usage.
      options.help = true;
      continue;
    }
    if (option == "--echo") {
      options.line.echo = true;
      continue;
    }
    // These options take a value. The list and the chain of branches below have to agree: the
    // chain's last branch handles whatever is left as --log, so a name added here without a branch
    // of its own would set the log file.
    if (option != "--preset" && option != "--node" && option != "--fault" && option != "--ident" &&
        option != "--server-id" && option != "--flaky" && option != "--seed" && option != "--baud" &&
        option != "--parity" && option != "--stop-bits" && option != "--wrong-settings" &&
        option != "--line-from-trace" && option != "--noise" && option != "--master" &&
        option != "--master-in-silence" && option != "--master-gap" && option != "--log" &&
        option != "--map") {
      bad("unknown option '" + option + "'");
    }
    if (i + 1 == arguments.size()) bad(option + " needs a value");
    // The next argument is taken as the value whatever it looks like, so "--log --echo" writes to
    // a file named --echo and leaves the echo off.
    const std::string& value = arguments[++i];
    if (option == "--preset") {
      const Preset* found = nullptr;
      for (const Preset& preset : presets()) {
        if (value == preset.name) found = &preset;
      }
      if (found == nullptr) bad("--preset '" + value + "' is not one of plc, dcs");
      // The whole node is replaced, so registers or map blocks given earlier for the same address
      // are lost, while nodes at other addresses stay.
      for (const auto& [address, registers] : found->nodes) options.nodes[address] = Node{registers, {}};
      for (const auto& [address, objects] : found->identification) {
        options.nodes[address].identification = objects;
        options.nodes[address].server_data = server_data_of(objects);
      }
    } else if (option == "--node") {
      const auto [address, registers] = address_and_value(option, value);
      // Makes the node if the address has none and otherwise changes only its registers: after
      // --preset plc, node 1 keeps its identification.
      options.nodes[address].registers = registers_of(registers);
    } else if (option == "--map") {
      const auto [address, text] = address_and_value(option, value);
      add_map(options.nodes[address], text);
    } else if (option == "--ident") {
      const auto [address, text] = address_and_value(option, value);
      // This node only carries the two identification fields to the end of parsing; its registers
      // and fault are not copied.
      Node node;
      node.identification = identification_of(text);
      node.server_data = server_data_of(node.identification);
      identified.emplace_back(address, std::move(node));
    } else if (option == "--server-id") {
      const auto [address, text] = address_and_value(option, value);
      Node node;
      // `identification` stays empty here. When the entry is applied, that also clears objects a
      // preset gave the node, which leaves it with server data alone.
      node.server_data = unescaped(text, option);
      identified.emplace_back(address, std::move(node));
    } else if (option == "--fault") {
      const auto [address, kind] = address_and_value(option, value);
      faults.emplace_back(address, fault_of(kind));
    } else if (option == "--flaky") {
      const auto [address, text] = address_and_value(option, value);
      flaky_nodes.emplace_back(address, flaky_of(text));
    } else if (option == "--seed") {
      // The upper limit is the largest 32-bit unsigned value, so the cast loses nothing.
      options.line.seed = static_cast<std::uint32_t>(whole_number(value, 0, 4294967295L, "--seed"));
    } else if (option == "--baud") {
      options.line.baud = static_cast<int>(whole_number(value, 0, 4000000, "--baud"));
    } else if (option == "--parity") {
      if (value == "none") {
        options.line.parity = Parity::none;
      } else if (value == "even") {
        options.line.parity = Parity::even;
      } else if (value == "odd") {
        options.line.parity = Parity::odd;
      } else {
        bad("--parity '" + value + "' is not one of none, even, odd");
      }
    } else if (option == "--wrong-settings") {
      if (value == "silent") {
        options.line.wrong_settings = WrongSettings::silent;
      } else if (value == "garbage") {
        options.line.wrong_settings = WrongSettings::garbage;
      } else {
        bad("--wrong-settings '" + value + "' is not one of silent, garbage");
      }
    } else if (option == "--line-from-trace") {
      if (value.empty()) bad("--line-from-trace needs a file name");
      options.line.line_from_trace = value;
    } else if (option == "--stop-bits") {
      options.line.stop_bits = static_cast<int>(whole_number(value, 1, 2, "--stop-bits"));
    } else if (option == "--master") {
      options.line.master_period = std::chrono::milliseconds(whole_number(value, 10, 60000, "--master"));
    } else if (option == "--master-in-silence") {
      options.line.master_in_silence = std::chrono::milliseconds(whole_number(value, 0, 1000, "--master-in-silence"));
    } else if (option == "--master-gap") {
      options.line.master_gap = std::chrono::milliseconds(whole_number(value, 0, 1000, "--master-gap"));
    } else if (option == "--noise") {
      options.line.noise_bytes = static_cast<std::size_t>(whole_number(value, 0, 1L << 30, "--noise"));
    } else {
      if (value.empty()) bad("--log needs a file name");
      options.log_file = value;
    }
  }
  // A gap of 0 ms is a valid setting, so the test is whether a gap was given and not whether it is
  // zero. --master accepts nothing below 10, so a period of zero cannot have come from that
  // option.
  if (options.line.master_gap && options.line.master_period.count() == 0) {
    bad("--master-gap needs --master: it times the requests of the bus's own master");
  }
  if (!options.line.line_from_trace.empty() && options.line.baud == 0) {
    bad("--line-from-trace needs a paced line: --baud 0 checks no settings");
  }
  // Entries are applied in command-line order and overwrite both fields, so the last --ident or
  // --server-id for an address wins as a whole. Using find() instead of operator[] makes a
  // mistyped address an error; operator[] would quietly add a node with all registers zero.
  for (const auto& [address, given] : identified) {
    const auto node = options.nodes.find(address);
    if (node == options.nodes.end()) bad("--ident/--server-id " + std::to_string(address) + ": no node at that address");
    node->second.identification = given.identification;
    node->second.server_data = given.server_data;
  }
  // A node holds one fault, so a second --fault for the same address replaces the first.
  for (const auto& [address, fault] : faults) {
    const auto node = options.nodes.find(address);
    if (node == options.nodes.end()) bad("--fault " + std::to_string(address) + ": no node at that address");
    node->second.fault = fault;
  }
  // The flaky setting has its own field beside the fault, so one node can be given both options
  // and neither erases the other.
  for (const auto& [address, flaky] : flaky_nodes) {
    const auto node = options.nodes.find(address);
    if (node == options.nodes.end()) bad("--flaky " + std::to_string(address) + ": no node at that address");
    node->second.flaky = flaky;
  }
  return options;
}

}  // namespace boardscan::sim
