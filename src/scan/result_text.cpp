/*
 * Prints scan results, comparisons, listenings, health figures, timing margins and register maps
 * on a ColourConsole. The functions keep no state between calls, so the caller chooses which
 * blocks appear and in what order; several headings begin with a line break to set their block
 * apart from what was printed before. Small helpers turn numbers and optional values into words,
 * and the printing functions add the colours: red or magenta mostly for what is wrong, green for
 * values and good news. print_health ends by calling print_diagnosis, and both margin printers
 * share print_margin_lines.
 */
#include <boardscan/result_text.h>

#include <chrono>
#include <string>
#include <utility>

#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/bus_listening.h>
#include <boardscan/installation_plan.h>
#include <boardscan/console_operations.h>
#include "scan/identification.h"
#include "scan/report_names.h"
#include "scan/timing_margins.h"
#include "terminal/text_table.h"
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

// Row labels for a node's registers, in register order. The length of this array is also the
// number of rows print_node_result passes to print_table, so a label added here changes that
// number too.
const char* const register_names[] = {"Detected boards", "First board data", "Second board data",
                                      "Third board data", "Fourth board data"};

// "input 00, output 01", or what stands for no boards or no node.
std::string boards_text(const std::optional<std::vector<BoardReport>>& boards) {
  // The two checks keep "nothing answered here" apart from "a node answered, but has no boards";
  // the first has to come before the dereference.
  if (!boards) return "no node";
  if (boards->empty()) return "no boards";
  std::string text;
  for (const BoardReport& board : *boards) {
    // Every kind other than analog_input is worded as an output, so a further BoardKind needs its
    // own word here.
    text += (text.empty() ? "" : ", ") +
            std::string(board.kind == BoardKind::analog_input ? "input " : "output ") + board.board_address;
  }
  return text;
}

// A value as the differences show it: in quotes, escaped, or "none".
std::string value_text(const std::optional<std::string>& value) {
  // The quotes keep an empty value ('') apart from a missing one (none), and a value that reads
  // "none" apart from both.
  return value ? "'" + escape_quoted(*value) + "'" : "none";
}

// Lines under a node's block, in the register table's colours: a name in
// yellow, its value in green.
void print_identification(const DeviceIdentification& identification, ColourConsole& console) {
  const auto line = [&](const std::string& name, const std::string& value) {
    console.print({{Colour::yellow, name + ":"}, {Colour::green, value}});
  };
  // Runs before the switch and for every kind, so objects that were read before a failure are
  // still shown above the failure's line.
  for (const IdentificationObject& object : identification.objects) {
    // A node's bytes may be anything: no control byte reaches the terminal.
    line(identification_object_name(object.id), object.value.empty() ? "(empty)" : escape_controls(object.value));
  }
  switch (identification.kind) {
    case IdentificationKind::objects:
      // With objects present the loop above has already printed them; only the empty case needs a
      // line of its own.
      if (identification.objects.empty()) line("Identification", "no objects");
      break;
    case IdentificationKind::server_id: {
      // Splits the answer into the ID, a run indicator and the remaining data, each of which may
      // be empty.
      const ServerIdText text = server_id_text(identification.server_id);
      // The break leaves the switch, so an empty ID also suppresses the run indicator and the
      // server data.
      if (text.server_id.empty()) {
        line("Server ID", "(empty answer)");
        break;
      }
      line("Server ID", text.server_id);
      if (!text.run_indicator.empty()) line("Run indicator", text.run_indicator);
      if (!text.rest.empty()) line("Server data", escape_controls(text.rest));
      break;
    }
    case IdentificationKind::none:
      console.print({{Colour::yellow, "Identification:"},
                     {Colour::cyan, "none (the node refuses functions 43 and 17)"}});
      break;
    // The failure text may hold any bytes, so it goes through escape_controls like the objects'
    // values.
    case IdentificationKind::failed:
      console.print({{Colour::light_magenta, "Identification not read:"},
                     {Colour::cyan, escape_controls(identification.failure)}});
      break;
  }
}

// "2nd", "3rd", "11th"
std::string ordinal(int number) {
  // The last digit picks the suffix, except for 11 to 13, which take "th" in every hundred: 21
  // gives 21st, but 11 gives 11th and 112 gives 112th. Numbers ending in 0 or in 4 to 9 take "th"
  // too.
  const int last = number % 10;
  const bool teen = number % 100 >= 11 && number % 100 <= 13;
  const char* suffix = teen || last > 3 || last == 0 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd";
  return std::to_string(number) + suffix;
}

}  // namespace

// Prints one or more lines per differing address and a closing line. `expected` serves only to
// count the nodes when all is as expected.
void print_differences(const std::vector<NodeDifference>& differences, const std::vector<ExpectedNode>& expected,
                       ColourConsole& console) {
  // std::exchange in `label` returns the old value and clears the flag, so the first label printed
  // gets the line break and later ones do not. Each label therefore has to be made when its line
  // is printed, not in advance.
  bool first = true;
  // The block stands apart from the scan's lines.
  const auto label = [&](const char* text) { return std::string(std::exchange(first, false) ? "\n" : "") + text; };
  for (const NodeDifference& difference : differences) {
    const std::string address = std::to_string(difference.address);
    // Has to be tested before the general case: a node that answered too late has no boards read,
    // and would otherwise be reported as missing.
    if (difference.expected != difference.found && difference.reason == FailureKind::late_answer) {
      // It is there: its boards were not read in time.
      console.print({{Colour::light_magenta, label("Expected node answered late at MODBUS address:")},
                     {Colour::yellow, address},
                     {Colour::cyan, "expected " + boards_text(difference.expected) +
                                        ", its answer came after the time-out"}});
    } else if (difference.expected != difference.found) {
      // The two sides differ here, so they cannot both be empty. No `found` therefore means an
      // expected node is missing, no `expected` means a new one, and what remains are two nodes
      // with different boards.
      const char* what = !difference.found      ? "Expected node missing at MODBUS address:"
                         : !difference.expected ? "Node not expected at MODBUS address:"
                                                : "Boards changed at MODBUS address:";
      console.print({{Colour::light_magenta, label(what)},
                     {Colour::yellow, address},
                     {Colour::cyan, "expected " + boards_text(difference.expected) + ", found " +
                                        boards_text(difference.found)}});
    }
    // Independent of the boards: an address can get a line for its boards and one more for each
    // changed object, or only the latter.
    for (const IdentificationDifference& changed : difference.identification) {
      console.print({{Colour::light_magenta, label("Identification changed at MODBUS address:")},
                     {Colour::yellow, address},
                     {Colour::cyan, escape_controls(changed.object) + " expected " + value_text(changed.expected) +
                                        ", found " + value_text(changed.found)}});
    }
  }
  // Nothing was printed in this case, so `label` still adds its line break to this single line.
  if (differences.empty()) {
    console.print({{Colour::green, label("Installation as expected:")},
                   {Colour::yellow, std::to_string(expected.size()) + (expected.size() == 1 ? " node" : " nodes")}});
    return;
  }
  // Counts the entries, not the lines above. A node with changed boards and two changed objects
  // has three lines, but counts as one address.
  console.print({{Colour::light_magenta, label("Installation differs from the expected one at")},
                 {Colour::yellow, std::to_string(differences.size()) +
                                      (differences.size() == 1 ? " address" : " addresses")}});
}

// A silent node takes one line. A node that answered gets a block: heading, register table,
// boards, then its identification if one was read.
void print_node_result(const NodeResult& result, ColourConsole& console) {
  const std::string address = std::to_string(result.address);
  if (!result.answered()) {
    // It may name the port, whose name may hold anything.
    const std::string reason = escape_controls(*result.failure);
    // The number of tries is added only when there was more than one, so a scan without retries
    // shows the bare reason.
    console.print({{Colour::light_magenta, "No boards at MODBUS address:"},
                   {Colour::yellow, address},
                   {Colour::cyan, result.tries > 1 ? reason + " (asked " + std::to_string(result.tries) + " times)"
                                                   : reason}});
    return;
  }
  // An answer that needed a retry is pointed out in the heading, as it hints at an unsteady line:
  // 2 tries read "answered on the 2nd try".
  if (result.tries > 1) {
    console.print({{Colour::green, "\nBoards found at MODBUS address:"},
                   {Colour::yellow, address},
                   {Colour::cyan, "answered on the " + ordinal(result.tries) + " try"}});
  } else {
    console.print({{Colour::green, "\nBoards found at MODBUS address:"}, {Colour::yellow, address}});
  }

  std::vector<Cell> labels;
  for (const char* name : register_names) labels.push_back({Colour::yellow, name});
  // The table starts at register 0 and has one row per label.
  print_table(0, static_cast<std::uint32_t>(std::size(register_names)), labels, result.registers, console);

  for (const BoardReport& board : result.boards) {
    console.print({{Colour::green, board.message()}, {Colour::yellow, board.board_address}});
  }
  // Comes last, so its lines stand directly under the node they belong to, before the next node's
  // heading.
  if (result.identification) print_identification(*result.identification, console);
}

namespace {

// "5.3 ms"
std::string ms_text(std::chrono::microseconds time) {
  // Whole numbers only, cut off and not rounded: 5370 microseconds give 53 tenths and "5.3 ms",
  // and 40 microseconds give "0.0 ms".
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Only 1 takes the singular, so zero reads "0 requests".
std::string count_text(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "function 4, registers 0 to 4" or "function 8"
std::string request_text(const RequestHeard& request) {
  std::string text = "function " + std::to_string(request.function);
  const bool bits = request.function == 1 || request.function == 2 || request.function == 15;
  // Tested first: a request that stands for other runs is described in general words, even if
  // `first` and `count` are set.
  if (request.other_runs) return text + (bits ? ", other coils" : ", other registers");
  // Both are needed to name a range. Without them the text stops after the function's number, as
  // in "function 8".
  if (request.first && request.count) {
    text += std::string(bits ? ", coils " : ", registers ") + std::to_string(*request.first);
    // The last number is included: first 0 with a count of 5 gives 0 + 5 - 1 = 4, so "registers 0
    // to 4". A count of 1 names just the one number.
    if (*request.count != 1) text += " to " + std::to_string(*request.first + *request.count - 1);
  }
  return text;
}

// Its answers and faults: "12 requests, 12 answers in 5.1 ms least, 5.3 ms
// median, 6.0 ms most; 2 exceptions (code 2: 2)". Times the reads bound no
// closer are shown as bounds ("<= 5.3 ms"), answers they do not bound at
// all are counted apart ("(2 untimed)").
std::string address_text(const AddressHeard& address) {
  // The text grows in three steps: the counts, the times if some are known, and the faults after a
  // semicolon.
  std::string text = count_text(address.requests, "request", "requests") + ", " +
                     count_text(address.answers, "answer", "answers");
  // Some answers have no usable time. With 12 answers of which 10 are timed, "(2 untimed)" is
  // added; with none timed, the words say so and the block of times below is skipped.
  if (address.answers > address.timed_answers) {
    text += address.timed_answers == 0 ? ", their times not known"
                                       : " (" + std::to_string(address.answers - address.timed_answers) + " untimed)";
  }
  if (address.timed_answers > 0) {
    // The sign goes before each of the three times, since one flag covers them all.
    const std::string bound = address.times_exact ? "" : "<= ";
    text += " in " + bound + ms_text(address.least) + " least, " + bound + ms_text(address.median) + " median, " +
            bound + ms_text(address.most) + " most";
  }
  std::string faults;
  const auto add = [&](const std::string& fault) { faults += (faults.empty() ? "" : ", ") + fault; };
  if (!address.exceptions.empty()) {
    std::string codes;
    int count = 0;
    // Collects the codes and their sum in one pass. Two answers with code 2 and one with code 3
    // read "3 exceptions (code 2: 2, code 3: 1)".
    for (const auto& [code, times] : address.exceptions) {
      codes += (codes.empty() ? "" : ", ") + std::string("code ") + std::to_string(code) + ": " + std::to_string(times);
      count += times;
    }
    add(count_text(count, "exception", "exceptions") + " (" + codes + ")");
  }
  if (address.unanswered > 0) add(std::to_string(address.unanswered) + " unanswered");
  if (address.broken_answers > 0) add(count_text(address.broken_answers, "broken answer", "broken answers"));
  // Without faults there is no semicolon. print_listening uses the same three conditions to choose
  // red, so a new kind of fault has to be added in both places.
  return faults.empty() ? text : text + "; " + faults;
}

}  // namespace

// Prints what was heard in a fixed order: settings, duration, requests, addresses, then what could
// not be placed. The margins are printed separately, by print_margins.
void print_listening(const BusListening& listening, ColourConsole& console) {
  // Without settings this line is left out and the rest is still printed, so the output then
  // starts with the duration.
  if (listening.settings) {
    const char* how = listening.settings_given ? "Line settings given:" : "Line settings heard:";
    console.print({{Colour::green, how},
                   {Colour::yellow, line_text(*listening.settings)},
                   {Colour::standard, listening.certain ? "(requests and their answers heard)"
                                                        : "(valid frames heard, no request with its answer)"}});
  }
  // Milliseconds divided by 100 are tenths of a second: 12340 give 123, shown as "12.3 s".
  const auto tenths = listening.listened.count() / 100;
  const std::string listened = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  console.print({{Colour::green, "Listened:"},
                 {Colour::standard, listened + (listening.interrupted ? ", ended by an interrupt (Ctrl+C)" : "") +
                                        ", nothing sent"}});
  for (const RequestHeard& request : listening.requests) {
    // Address 0 is the broadcast address in Modbus: all nodes take such a request and none
    // answers, so it is not worded as a request to one node.
    const std::string whom = request.address == 0 ? "Broadcast:" : "Request to address " + std::to_string(request.address) + ":";
    console.print({{Colour::cyan, whom},
                   {Colour::standard, request_text(request) + ", heard " + count_text(request.times, "time", "times")}});
  }
  for (const AddressHeard& address : listening.addresses) {
    // Mirrors the faults address_text lists, so a red line is one that has something after its
    // semicolon.
    const bool faults = !address.exceptions.empty() || address.unanswered > 0 || address.broken_answers > 0;
    console.print({{Colour::light_magenta, "Address " + std::to_string(address.address) + ":"},
                   {faults ? Colour::red : Colour::standard, address_text(address)}});
  }
  // Left out entirely when all three counts are zero. Once one is not, the line shows the frames
  // and the bytes, a zero included.
  if (listening.unplaced_frames > 0 || listening.garbled_bytes > 0 || listening.bytes_not_kept > 0) {
    // The two byte counts are added for the reader, while the JSON report keeps them apart.
    console.print({{Colour::red, "Not placed:"},
                   {Colour::standard, count_text(listening.unplaced_frames, "valid frame", "valid frames") +
                                          " without their request, " +
                                          count_text(static_cast<int>(listening.garbled_bytes +
                                                                      listening.bytes_not_kept),
                                                     "byte", "bytes") +
                                          " in no valid frame"}});
  }
}

namespace {

// "master_gap_short at address 2: a master began ..."
void print_margin_lines(const std::vector<TimingMargin>& margins, ColourConsole& console) {
  for (const TimingMargin& margin : margins) {
    // The colon closes the name in both cases: "... at address 2:" or, for a margin tied to no
    // address, just the colon.
    const std::string where = margin.address ? " at address " + std::to_string(*margin.address) + ":" : ":";
    console.print({{Colour::red, margin_kind_name(margin.kind) + where}, {Colour::standard, margin_text(margin)}});
  }
}

}  // namespace

void print_scan_margins(const std::vector<TimingMargin>& margins, ColourConsole& console) {
  // A scan without margins prints nothing at all, whereas print_margins states that none were
  // found.
  if (margins.empty()) return;
  console.print({{Colour::green, "\nTiming margins:"},
                 {Colour::standard, std::to_string(margins.size()) + " found during the scan"}});
  print_margin_lines(margins, console);
}

// For a listening, where "none found" only means something together with how many silences were
// looked at; hence the count in both headings.
void print_margins(const BusListening& listening, ColourConsole& console) {
  // Includes the silences too coarse to judge, so it is the total that the last line refers to: 40
  // told and 10 too coarse read "10 of 50 silences".
  const std::uint64_t timed = listening.silences_told + listening.silences_too_coarse;
  const std::string silences = std::to_string(timed) + (timed == 1 ? " silence" : " silences") +
                               " before requests and answers, 3.5 characters being " +
                               ms_text(listening.frame_gap);
  if (listening.margins.empty()) {
    console.print({{Colour::green, "\nTiming margins:"}, {Colour::standard, "none found in " + silences}});
  } else {
    console.print({{Colour::green, "\nTiming margins:"},
                   {Colour::standard, std::to_string(listening.margins.size()) + " found in " + silences}});
  }
  print_margin_lines(listening.margins, console);
  // Qualifies the result above: even with no margin found, a short silence may hide among these.
  if (listening.silences_too_coarse > 0) {
    console.print({{Colour::yellow, "Too coarse to tell:"},
                   {Colour::standard,
                    std::to_string(listening.silences_too_coarse) + " of " + std::to_string(timed) +
                        " silences, whose bytes the port handed over together (a USB adapter's latency timer, a "
                        "device server's packets or a busy computer): a short one among them is not named"}});
  }
}

namespace {

// "garbled 4, no_answer 1"; the port's failures too.
std::string failures_text(const AddressHealth& address) {
  std::string text;
  // Walks failure_kinds() and not the map, so the order is the same for each address and matches
  // the columns of the CSV report. Kinds that are missing or zero are skipped, and the text is
  // empty when there were none.
  for (const FailureKind kind : failure_kinds()) {
    const auto found = address.failures.find(kind);
    if (found == address.failures.end() || found->second == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(reason_name(kind)) + " " + std::to_string(found->second);
  }
  return text;
}

}  // namespace

// Serves repeated scans and listenings alike; whether health.listened() has a value decides on the
// heading and on the "Changed" column.
void print_health(const BusHealth& health, const Diagnosis& diagnosis, bool interrupted, bool retries,
                  ColourConsole& console) {
  std::string passes = std::to_string(health.passes()) + (health.passes() == 1 ? " pass" : " passes");
  // A listening's health has no passes, and no registers read.
  const bool listened = health.listened().has_value();
  // Replaces the text about passes. The duration is in milliseconds, cut to tenths of a second as
  // in print_listening.
  if (listened) {
    const auto tenths = health.listened()->count() / 100;
    passes = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s of listening";
  }
  const char* heading = listened ? "\nBus health over" : "\nBus health after";
  if (interrupted) {
    console.print({{Colour::green, heading}, {Colour::yellow, passes}, {Colour::standard, "(ended by an interrupt, Ctrl+C)"}});
  } else {
    console.print({{Colour::green, heading}, {Colour::yellow, passes}});
  }
  const std::vector<const AddressHealth*> heard = health.heard();
  // With no address heard the table is left out, but the heading and the diagnosis are still
  // printed.
  if (!heard.empty()) {
    std::vector<Cell> headers;
    for (const char* name : {"Address", "Asked", "Answered", "Failures", "Least", "Median", "99th %", "Most"}) {
      headers.push_back({Colour::cyan, name});
    }
    // These two columns are optional. The rows below add their cells under the same conditions and
    // in the same order; a change to one side only would shift the cells under the wrong headers.
    if (retries) headers.push_back({Colour::cyan, "Later try"});
    if (!listened) headers.push_back({Colour::cyan, "Changed"});
    std::vector<std::vector<Cell>> rows;
    for (const AddressHealth* address : heard) {
      const AnswerTimes& times = address->answer_times;
      // Shows "-" when nothing was timed. The check sits inside the lambda, so least(), median(),
      // p99() and most() are called for an address without answers as well.
      const auto time = [&](std::chrono::microseconds value) {
        return Cell{Colour::green, times.count() == 0 ? "-" : ms_text(value)};
      };
      std::vector<Cell> row = {{Colour::yellow, std::to_string(address->address)},
                               {Colour::green, std::to_string(address->asked)},
                               {Colour::green, std::to_string(address->answered)},
                               {Colour::red, failures_text(*address)},
                               time(times.least()),
                               time(times.median()),
                               time(times.p99()),
                               time(times.most())};
      if (retries) {
        std::uint64_t later = 0;
        // Starts at 1 because index 0 holds the answers to the first try. Counts of 3, 0 and 2
        // give 2 answers on a later try.
        for (std::size_t i = 1; i < address->answered_on_try.size(); ++i) later += address->answered_on_try[i];
        row.push_back({Colour::green, std::to_string(later)});
      }
      if (!listened) {
        std::string changed;
        for (const int number : address->changed_registers) {
          changed += (changed.empty() ? "" : ", ") + std::to_string(number);
        }
        row.push_back({Colour::green, changed});
      }
      rows.push_back(std::move(row));
    }
    for (const auto& line : render_table(headers, rows)) console.write_line(line);
    console.flush();
  }
  // Runs in every case, so the block ends with its conclusion.
  print_diagnosis(diagnosis, console);
}

// Prints a single line: the scope chooses heading and colour, and the diagnosis supplies the
// sentence.
void print_diagnosis(const Diagnosis& diagnosis, ColourConsole& console) {
  switch (diagnosis.scope) {
    case FaultScope::none: console.print({{Colour::green, "No fault found:"}, {Colour::standard, diagnosis.text}}); break;
    case FaultScope::node: console.print({{Colour::red, "Fault at a node:"}, {Colour::standard, diagnosis.text}}); break;
    case FaultScope::line: console.print({{Colour::red, "Fault on the line:"}, {Colour::standard, diagnosis.text}}); break;
  }
}

namespace {

// "0–99 (100)"
std::string range_text(const AddressRange& range) {
  // Both ends belong to the range, so the number in brackets is one more than the difference: 0 to
  // 99 are 100 addresses.
  return std::to_string(range.first) + "\u2013" + std::to_string(range.last) + " (" + std::to_string(range.size()) +
         ")";
}

}  // namespace

// A heading for the node, then for each function one line on what was found and one for each range
// that stayed unknown.
void print_register_map(const RegisterMap& map, ColourConsole& console) {
  console.print({{Colour::light_magenta, "Address " + std::to_string(map.slave) + ":"},
                 {Colour::standard, "register map of " + std::to_string(map.settings.range.first) + "\u2013" +
                                        std::to_string(map.settings.range.last) + ", " +
                                        count_text(map.requests, "read", "reads") +
                                        (map.complete ? "" : ", ended by an interrupt (Ctrl+C): the map so far")}});
  for (const FunctionMap& function : map.functions) {
    const std::string name = std::string("  ") + function_text(function.function) + ":";
    std::string blocks;
    for (const AddressRange& block : function.blocks) blocks += (blocks.empty() ? "" : ", ") + range_text(block);
    // True when the search stopped before the end of the range. With a range up to 999 and a
    // search that got to 499, the line says "searched to 499 when the search ended", so that
    // addresses above it are not taken for empty.
    const bool cut_short = function.searched_to < map.settings.range.last;
    const std::string so_far =
        "searched to " + std::to_string(function.searched_to) + " when the search ended";
    // The order of the cases matters. An absent function is named as such however far its search
    // got, and "not searched" has to come before "none found", which would claim a search that
    // never began.
    if (function.absent) {
      console.print({{Colour::cyan, name}, {Colour::standard, "not implemented (exception 1, illegal function)"}});
    } else if (function.searched_to < map.settings.range.first) {
      console.print({{Colour::cyan, name}, {Colour::standard, "not searched"}});
    } else if (blocks.empty()) {
      console.print({{Colour::cyan, name}, {Colour::standard, cut_short ? "none found, " + so_far : "none found"}});
    } else if (cut_short) {
      console.print({{Colour::cyan, name}, {Colour::green, blocks}, {Colour::standard, "(" + so_far + ")"}});
    } else {
      console.print({{Colour::cyan, name}, {Colour::green, blocks}});
    }
    // Printed after each of the cases above, so a function with "none found" can still list ranges
    // that gave no clear answer.
    for (const MapUnknown& unknown : function.unknown) {
      console.print({{Colour::red, "    unknown " + range_text(unknown.range) + ":"},
                     {Colour::standard, unknown.reason.text}});
    }
  }
  // Said once per node, after its functions, since it explains why two of the lists above look
  // alike.
  if (map.mirrored()) {
    console.print({{Colour::yellow, "  Mirrored map:"},
                   {Colour::standard, "holding and input registers give the same values; the node shows one set of "
                                      "registers through both functions"}});
  }
}

}  // namespace boardscan
