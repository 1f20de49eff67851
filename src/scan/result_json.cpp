/*
 * Builds JSON documents from finished scans, listenings and register maps. Each public function
 * hands its report to one builder, which fills an ordered_json tree with the help of the smaller
 * functions, and document_text turns the tree into text. The overloads that take a vector call the
 * same builder for each report through array_text, so one port's object has the same shape alone
 * or in an array. Keys appear in the order they are first assigned, so the order of statements in
 * a builder is the layout of the output. For a missing value some keys are written as null and
 * others are left out, and a change from one to the other alters what a consumer sees.
 */
#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include <boardscan/installation_plan.h>
#include <boardscan/result_json.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "scan/identification.h"
#include "scan/report_names.h"
#include "scan/timing_margins.h"

namespace boardscan {

namespace {

using nlohmann::ordered_json;

// Starting from array() makes an empty vector come out as []. A default ordered_json would stay
// null, which difference_json uses for "no node at this address".
ordered_json boards_json(const std::vector<BoardReport>& boards) {
  ordered_json list = ordered_json::array();
  for (const BoardReport& board : boards) {
    list.push_back({{"kind", board_kind_name(board.kind)}, {"address", board.board_address}});
  }
  return list;
}

// Both sides are always written: null where there is no node, [] for a node without boards. An
// address that was expected with one board and is now empty gives a one-entry "expected" list and
// "found": null.
ordered_json difference_json(const NodeDifference& difference) {
  ordered_json entry = {{"address", difference.address},
                        {"expected", difference.expected ? boards_json(*difference.expected) : ordered_json()},
                        {"found", difference.found ? boards_json(*difference.found) : ordered_json()}};
  // The key is left out for FailureKind::unknown, so a consumer has to treat "reason" as optional.
  if (difference.reason != FailureKind::unknown) entry["reason"] = reason_name(difference.reason);
  if (difference.identification.empty()) return entry;
  // Keeps a missing object (null) apart from one whose value is an empty string (""). Both
  // branches must be ordered_json for the conditional to have one type.
  const auto value = [](const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(); };
  ordered_json changed = ordered_json::array();
  for (const IdentificationDifference& object : difference.identification) {
    changed.push_back({{"object", object.object}, {"expected", value(object.expected)}, {"found", value(object.found)}});
  }
  entry["identification"] = std::move(changed);
  return entry;
}

// "kind" is always there; the other keys depend on it and on what was read.
ordered_json identification_json(const DeviceIdentification& identification) {
  ordered_json entry = {{"kind", identification_kind_name(identification.kind)}};
  // Objects are written whenever some were read, whatever the kind, so a failed identification
  // still shows what came before the failure. The kind "objects" writes the key even with none, as
  // {}.
  if (!identification.objects.empty() || identification.kind == IdentificationKind::objects) {
    ordered_json objects = ordered_json::object();
    for (const IdentificationObject& object : identification.objects) {
      // The object's name is the key, so two objects with the same name would leave one entry
      // holding the later value.
      objects[identification_object_name(object.id)] = object.value;
    }
    entry["objects"] = std::move(objects);
  }
  // The bytes go out through hex_text and not as a plain string, because document_text replaces
  // whatever is not valid UTF-8 and the original bytes would be lost.
  if (identification.kind == IdentificationKind::server_id) entry["server_id"] = hex_text(identification.server_id, false);
  if (identification.kind == IdentificationKind::failed) entry["failure"] = identification.failure;
  return entry;
}

// Milliseconds to a tenth, as the text shows them.
double ms(std::chrono::microseconds time) {
  // Integer division cuts off and does not round: 5370 microseconds give 53 tenths, written as
  // 5.3, and 5399 give 5.3 as well.
  const long long tenths = time.count() / 100;
  return static_cast<double>(tenths) / 10;
}

// One address's counters, used for scans and for listenings. `retries` decides only whether the
// "tries" block is added.
ordered_json health_json(const AddressHealth& health, bool retries) {
  ordered_json failures = ordered_json::object();
  for (const auto& [kind, count] : health.failures) {
    // Kinds with a count of zero are skipped, so a line without failures gives an empty object,
    // not a list of zeros.
    if (count > 0) failures[reason_name(kind)] = count;
  }
  // Without a timed answer "answer_time_ms" is null as a whole, so that no reader takes a 0.0 for
  // a measured time.
  const AnswerTimes& times = health.answer_times;
  ordered_json block = {{"asked", health.asked},
                        {"answered", health.answered},
                        {"failures", std::move(failures)},
                        {"answer_time_ms", times.count() == 0 ? ordered_json()
                                                              : ordered_json{{"min", ms(times.least())},
                                                                             {"median", ms(times.median())},
                                                                             {"p99", ms(times.p99())},
                                                                             {"max", ms(times.most())}}},
                        {"changed_registers", health.changed_registers}};
  if (retries) {
    ordered_json tries = ordered_json::object();
    // Index 0 counts the answers to the first try, hence the i + 1 in the key. Counts of 3, 0 and
    // 2 become {"1": 3, "3": 2}: tries that brought no answer are left out.
    for (std::size_t i = 0; i < health.answered_on_try.size(); ++i) {
      if (health.answered_on_try[i] > 0) tries[std::to_string(i + 1)] = health.answered_on_try[i];
    }
    block["tries"] = std::move(tries);
  }
  return block;
}

// A node has either "failure" and "reason" or "registers" and "boards", never both pairs. The
// whole report is passed in because its retries and its health decide on the last two keys.
ordered_json node_json(const NodeResult& result, const ScanReport& report) {
  ordered_json node = {{"address", result.address}};
  if (!result.answered()) {
    // Dereferenced without a check: this relies on a node that did not answer carrying a failure
    // text.
    node["failure"] = *result.failure;
    node["reason"] = reason_name(result.reason);
  } else {
    node["registers"] = result.registers;
    node["boards"] = boards_json(result.boards);
    if (result.identification) node["identification"] = identification_json(*result.identification);
  }
  // Depends on the scan's setting, not on the node: with retries allowed, a node that answered at
  // once also gets its "tries".
  if (report.retries > 0) node["tries"] = result.tries;
  if (report.health) {
    // The health is kept per address, so the node's own entry is looked up by address. An entry
    // whose heard() is false adds no "health" key.
    for (const AddressHealth& health : report.health->addresses()) {
      if (health.address == result.address && health.heard()) node["health"] = health_json(health, report.retries > 0);
    }
  }
  return node;
}

// "suggested_timeout_ms" is written as null when there is no suggestion, so the object has the
// same four keys each time.
ordered_json diagnosis_json(const Diagnosis& diagnosis) {
  return {{"scope", scope_name(diagnosis.scope)},
          {"addresses", diagnosis.addresses},
          {"text", diagnosis.text},
          {"suggested_timeout_ms",
           diagnosis.suggested_timeout ? ordered_json(diagnosis.suggested_timeout->count()) : ordered_json()}};
}

// "07": a number of at least two digits.
std::string two_digits(long long number) { return (number < 10 ? "0" : "") + std::to_string(number); }

// "2026-12-01T13:03:07Z"
std::string utc_text(std::chrono::system_clock::time_point time) {
  // The time is split into whole days and the rest of the day. Floor, unlike a cast, rounds
  // towards the past, so a time before 1970 still lands on its own day with a positive clock. A
  // rest of 46987 seconds gives 13:03:07; fractions of a second are dropped.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::seconds>(time - day)};
  return std::to_string(static_cast<int>(date.year())) + "-" + two_digits(static_cast<unsigned>(date.month())) +
         "-" + two_digits(static_cast<unsigned>(date.day())) + "T" + two_digits(clock.hours().count()) + ":" +
         two_digits(clock.minutes().count()) + ":" + two_digits(clock.seconds().count()) + "Z";
}

// The start of each scan, listening and map document. It has to come first, since the keys set
// here lead the output; "started" is left out when the time is not known.
ordered_json heading_json(const std::string& version, const std::optional<std::chrono::system_clock::time_point>& started) {
  ordered_json document;
  document["tool"] = {{"name", "boardscan"}, {"version", version}};
  if (started) document["started"] = utc_text(*started);
  return document;
}

// Two spaces of indentation, with non-ASCII characters left as they are. The replace handler
// matters: by default dump() throws on a string that is not valid UTF-8, and a single odd byte
// from a node or a driver would cost the whole report. Here such bytes become the replacement
// character.
std::string document_text(const ordered_json& document) {
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// A margin that belongs to no single address has "address": null. An empty vector gives [], and
// the caller decides whether the key is written at all.
ordered_json margins_json(const std::vector<TimingMargin>& found) {
  ordered_json margins = ordered_json::array();
  for (const TimingMargin& margin : found) {
    margins.push_back({{"kind", margin_kind_name(margin.kind)},
                       {"address", margin.address ? ordered_json(*margin.address) : ordered_json()},
                       {"count", margin.count},
                       {"least_ms", ms(margin.least)},
                       {"median_ms", ms(margin.median)},
                       {"limit_ms", ms(margin.limit)},
                       {"text", margin_text(margin)}});
  }
  return margins;
}

// The port and the line's settings, as a scan and a map give them.
void add_port_and_settings(ordered_json& document, const std::string& device,
                           const std::optional<std::string>& description, bool line_driven,
                           const LineSettings& settings) {
  // Assigns "port" and "settings" as whole objects, so anything a caller wants to add to them has
  // to be added after this call.
  document["port"] = {{"device", device}, {"description", description ? ordered_json(*description) : ordered_json()}};
  if (line_driven) {
    document["settings"] = {{"baud", settings.baud},
                            {"data_bits", settings.data_bits},
                            {"parity", parity_name(settings.parity)},
                            {"stop_bits", settings.stop_bits},
                            {"timeout_ms", settings.response_timeout.count()}};
  } else {
    // The line is the gateway's: its settings are not known here.
    document["settings"] = {{"timeout_ms", settings.response_timeout.count()}};
  }
}

ordered_json scan_json(const ScanReport& report) {
  ordered_json document = heading_json(report.tool_version, report.started);
  add_port_and_settings(document, report.device, report.description, report.line_driven, report.settings);
  // Adds to the object that add_port_and_settings has just made; set before that call, the key
  // would be overwritten.
  document["settings"]["detected"] = report.detected;
  // Written only when true: a missing "other_master" stands for false, whereas "detected" is
  // written either way.
  if (report.other_master) document["settings"]["other_master"] = true;
  // "repeat" appears only when the report carries health, and "interrupted" is found inside it,
  // not at the top level as in a map.
  if (report.health) {
    document["repeat"] = {{"passes", report.health->passes()}, {"interrupted", report.interrupted}};
  }
  ordered_json nodes = ordered_json::array();
  for (const NodeResult& result : report.nodes) nodes.push_back(node_json(result, report));
  document["nodes"] = std::move(nodes);
  // An empty list and a missing key differ: [] says that a comparison was made and nothing
  // differed, no key that the report holds no comparison.
  if (report.differences) {
    ordered_json differences = ordered_json::array();
    for (const NodeDifference& difference : *report.differences) differences.push_back(difference_json(difference));
    document["differences"] = std::move(differences);
  }
  if (report.diagnosis) document["diagnosis"] = diagnosis_json(*report.diagnosis);
  // Left out when there are none, while listening_json writes "margins" every time, as [] if need
  // be.
  if (!report.margins.empty()) document["margins"] = margins_json(report.margins);
  return document;
}

// Most of the document comes from report.listening; the report itself adds the heading, the port,
// the health and the diagnosis.
ordered_json listening_json(const ListeningReport& report) {
  const BusListening& heard = report.listening;
  ordered_json document = heading_json(report.tool_version, report.started);
  document["port"] = {{"device", report.device},
                      {"description", report.description ? ordered_json(*report.description) : ordered_json()}};
  if (heard.settings) {
    document["settings"] = {{"baud", heard.settings->baud},
                            {"data_bits", heard.settings->data_bits},
                            {"parity", parity_name(heard.settings->parity)},
                            {"stop_bits", heard.settings->stop_bits},
                            {"given", heard.settings_given},
                            {"certain", heard.certain}};
  } else {
    // An explicit null, so that a consumer finds "settings" even when the line's settings were not
    // made out.
    document["settings"] = ordered_json();
  }
  ordered_json tried = ordered_json::array();
  for (const SettingTried& one : heard.tried) {
    tried.push_back({{"settings", short_line_text(one.settings)}, {"outcome", listening_outcome_name(one.outcome)}});
  }
  document["tried"] = std::move(tried);
  document["listened_ms"] = heard.listened.count();
  document["interrupted"] = heard.interrupted;
  ordered_json requests = ordered_json::array();
  // "first" and "count" are null where the request carries none.
  for (const RequestHeard& request : heard.requests) {
    requests.push_back({{"address", request.address},
                        {"function", request.function},
                        {"first", request.first ? ordered_json(*request.first) : ordered_json()},
                        {"count", request.count ? ordered_json(*request.count) : ordered_json()},
                        {"other_runs", request.other_runs},
                        {"times", request.times}});
  }
  document["requests"] = std::move(requests);
  ordered_json addresses = ordered_json::array();
  for (const AddressHeard& address : heard.addresses) {
    ordered_json exceptions = ordered_json::array();
    // A list of objects keeps the code a number, where a JSON object would need it as a string
    // key: two exceptions with code 2 give [{"code": 2, "count": 2}].
    for (const auto& [code, count] : address.exceptions) exceptions.push_back({{"code", code}, {"count", count}});
    // Times as the reads bound them: "exact" false makes each an upper bound.
    ordered_json entry = {{"address", address.address},
                         {"requests", address.requests},
                         {"answers", address.answers},
                         {"unanswered", address.unanswered},
                         {"broken_answers", address.broken_answers},
                         {"exceptions", std::move(exceptions)},
                         {"answer_ms", address.timed_answers == 0 ? ordered_json()
                                                                  : ordered_json{{"least", ms(address.least)},
                                                                                 {"median", ms(address.median)},
                                                                                 {"most", ms(address.most)},
                                                                                 {"exact", address.times_exact},
                                                                                 {"timed", address.timed_answers}}}};
    if (report.health) {
      // Matches health to address by number; an address that health.heard() does not list keeps
      // its entry without a "health" key.
      for (const AddressHealth* health : report.health->heard()) {
        if (health->address != address.address) continue;
        entry["health"] = health_json(*health, false);
        // A listening reads no registers itself, so the list that health_json always adds would
        // say nothing here. The `false` above leaves out "tries" for the same kind of reason.
        entry["health"].erase("changed_registers");
      }
    }
    addresses.push_back(std::move(entry));
  }
  document["addresses"] = std::move(addresses);
  document["unplaced_frames"] = heard.unplaced_frames;
  document["garbled_bytes"] = heard.garbled_bytes;
  document["bytes_not_kept"] = heard.bytes_not_kept;
  document["margins"] = margins_json(heard.margins);
  // "told" and "too_coarse" are separate counts; their sum is the number of silences looked at,
  // which print_margins shows as the total.
  document["silences"] = {{"frame_gap_ms", ms(heard.frame_gap)},
                          {"told", heard.silences_told},
                          {"too_coarse", heard.silences_too_coarse}};
  if (report.diagnosis) document["diagnosis"] = diagnosis_json(*report.diagnosis);
  return document;
}

// "holding_registers"
const char* function_key(ReadFunction function) {
  // Without a default case, compilers can warn when a new enumerator is not handled. The "?" is
  // reached only by a value outside the four.
  switch (function) {
    case ReadFunction::coils: return "coils";
    case ReadFunction::discrete_inputs: return "discrete_inputs";
    case ReadFunction::holding_registers: return "holding_registers";
    case ReadFunction::input_registers: return "input_registers";
  }
  return "?";
}

// One key per function with its blocks, then "absent" and "unknown" beside them. Coils found at 0
// to 99 and nothing else to tell give {"coils": [[0, 99]], "absent": [], "unknown": []}.
ordered_json register_map_json(const RegisterMap& map) {
  ordered_json functions = ordered_json::object();
  ordered_json absent = ordered_json::array();
  ordered_json unknown = ordered_json::array();
  for (const FunctionMap& function : map.functions) {
    ordered_json blocks = ordered_json::array();
    // Two numbers in braces become an array [first, last], both ends included. The library makes
    // an object only of pairs that begin with a string.
    for (const AddressRange& block : function.blocks) blocks.push_back({block.first, block.last});
    functions[function_key(function.function)] = std::move(blocks);
    // The function keeps its own key as well, so a consumer has to look in "absent" to tell "not
    // implemented" from "nothing found".
    if (function.absent) absent.push_back(function_key(function.function));
    for (const MapUnknown& range : function.unknown) {
      ordered_json entry = {{"function", function_key(function.function)},
                            {"first", range.range.first},
                            {"last", range.range.last},
                            {"reason", reason_name(range.reason.kind)}};
      // The code is added only where the reason is an exception. "text" is assigned after it, so
      // it stays the last key in either case.
      if (range.reason.kind == FailureKind::exception) entry["exception"] = range.reason.exception_code;
      entry["text"] = range.reason.text;
      unknown.push_back(std::move(entry));
    }
  }
  // Added after the loop, which puts both lists behind the functions in the output.
  functions["absent"] = std::move(absent);
  functions["unknown"] = std::move(unknown);
  return functions;
}

ordered_json map_json(const MapReport& report) {
  ordered_json document = heading_json(report.tool_version, report.started);
  add_port_and_settings(document, report.device, report.description, report.line_driven, report.settings);
  document["map_settings"] = {{"first", report.map_settings.range.first},
                              {"last", report.map_settings.range.last},
                              {"step", report.map_settings.step}};
  // This flag concerns the whole run; each node's "complete" tells whether its own map was
  // finished.
  document["interrupted"] = report.interrupted;
  ordered_json nodes = ordered_json::array();
  for (const RegisterMap& map : report.maps) {
    nodes.push_back({{"address", map.slave},
                     {"requests", map.requests},
                     {"complete", map.complete},
                     {"mirrored", map.mirrored()},
                     {"map", register_map_json(map)}});
  }
  document["nodes"] = std::move(nodes);
  return document;
}

// An empty optional becomes null in its place instead of being skipped, so entry i of the array
// belongs to entry i of the vector. `one` is the builder for a single report, and its parameter
// type has to be the vector's report type.
template <typename Report>
std::string array_text(const std::vector<std::optional<Report>>& reports, ordered_json (*one)(const Report&)) {
  ordered_json array = ordered_json::array();
  for (const auto& report : reports) array.push_back(report ? one(*report) : ordered_json());
  return document_text(array);
}

}  // namespace

// A single report gives an object at the top level. The overload for a vector gives an array, even
// when the vector holds one report.
std::string json_report(const ScanReport& report) { return document_text(scan_json(report)); }

std::string json_report(const std::vector<std::optional<ScanReport>>& reports) {
  return array_text(reports, &scan_json);
}

std::string json_listening_report(const ListeningReport& report) { return document_text(listening_json(report)); }

// Each element is a full document with its own "tool" and "started", since listening_json makes
// the heading for each report.
std::string json_listening_report(const std::vector<std::optional<ListeningReport>>& reports) {
  return array_text(reports, &listening_json);
}

std::string json_map_report(const MapReport& report) { return document_text(map_json(report)); }

// The same rules as for scans: an array in the order of the vector, with null where a report is
// missing.
std::string json_map_report(const std::vector<std::optional<MapReport>>& reports) {
  return array_text(reports, &map_json);
}

}  // namespace boardscan
