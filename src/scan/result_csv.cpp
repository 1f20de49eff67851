#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/result_csv.h>

#include <algorithm>
#include <chrono>

#include "scan/identification.h"
#include "scan/report_names.h"
#include "terminal/quoted_text.h"
#include <boardscan/line_settings.h>

namespace boardscan {

namespace {

// A field as RFC 4180 writes it: in double quotes, each inner one doubled,
// when it holds a comma or a double quote. A node's or a driver's bytes may
// be anything: control bytes (line breaks among them) and bytes that are not
// UTF-8 are written as \xNN, as on screen, so that no table sets a
// terminal's title or clears its screen when shown.
std::string field(const std::string& raw) {
  std::string text = escape_controls(raw);
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// "input 00, output 01"; empty for none.
std::string boards_field(const std::vector<BoardReport>& boards) {
  std::string text;
  for (const BoardReport& board : boards) {
    text += (text.empty() ? "" : ", ") + std::string(board_kind_name(board.kind)) + " " + board.board_address;
  }
  return text;
}

// The value of object `id`; empty when there is none.
std::string object_field(const DeviceIdentification& identification, int id) {
  for (const IdentificationObject& object : identification.objects) {
    if (object.id == id) return object.value;
  }
  return "";
}

std::string line_of(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& text : fields) line += (line.empty() ? "" : ",") + field(text);
  return line + "\n";
}

// "5.3"; empty without answers.
std::string ms_field(const AnswerTimes& times, std::chrono::microseconds time) {
  if (times.count() == 0) return "";
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A node's row, after the fields that lead it (`fields`: the port and the
// settings where the table has those columns).
std::string row(const NodeResult& result, bool identified, bool retries, std::vector<std::string> fields = {}) {
  fields.insert(fields.end(), {std::to_string(result.address), result.answered() ? "answered" : "silent",
                               result.answered() ? "" : reason_name(result.reason)});
  for (std::size_t i = 0; i < csv_register_count; ++i) {
    fields.push_back(result.answered() && i < result.registers.size() ? std::to_string(result.registers[i]) : "");
  }
  fields.push_back(result.answered() ? boards_field(result.boards) : "");
  if (identified) {
    const auto& identification = result.identification;
    fields.push_back(identification ? identification_kind_name(identification->kind) : "");
    for (int id = 0; id < 3; ++id) fields.push_back(identification ? object_field(*identification, id) : "");
    fields.push_back(identification ? hex_text(identification->server_id, false) : "");
  }
  if (retries) fields.push_back(std::to_string(result.tries));
  return line_of(fields);
}

}  // namespace

std::string csv_report(const std::vector<NodeResult>& nodes) {
  const bool identified = std::any_of(nodes.begin(), nodes.end(),
                                      [](const NodeResult& node) { return node.identification.has_value(); });
  return csv_report(nodes, ScanRequests{identified});
}

namespace {

// The header's columns from "address" on.
std::string node_columns(bool identified, bool retries) {
  std::string columns = "address,state,reason";
  for (std::size_t i = 0; i < csv_register_count; ++i) columns += ",register_" + std::to_string(i);
  // The identification's columns only where the scan asked for it: the
  // table is as before otherwise.
  columns += identified ? ",boards,identification,vendor_name,product_code,revision,server_id" : ",boards";
  return columns + (retries ? ",tries\n" : "\n");
}

}  // namespace

std::string csv_report(const std::vector<NodeResult>& nodes, const ScanRequests& requests) {
  const bool retries = requests.retries > 0;
  std::string table = node_columns(requests.identify, retries);
  for (const NodeResult& result : nodes) table += row(result, requests.identify, retries);
  return table;
}

std::string csv_report(const std::vector<ScanReport>& reports, const ScanRequests& requests) {
  const bool retries = requests.retries > 0;
  std::string table = "port,settings," + node_columns(requests.identify, retries);
  for (const ScanReport& report : reports) {
    for (const NodeResult& result : report.nodes) {
      table += row(result, requests.identify, retries, {report.device, short_line_text(report.settings)});
    }
  }
  return table;
}

std::string csv_health_report(const BusHealth& health) {
  std::vector<std::string> header = {"address", "asked", "answered"};
  for (const FailureKind kind : failure_kinds()) header.emplace_back(reason_name(kind));
  for (const char* name : {"min_ms", "median_ms", "p99_ms", "max_ms", "changed_registers"}) header.emplace_back(name);
  std::string table = line_of(header);
  for (const AddressHealth* address : health.heard()) {
    std::vector<std::string> fields = {std::to_string(address->address), std::to_string(address->asked),
                                       std::to_string(address->answered)};
    for (const FailureKind kind : failure_kinds()) {
      const auto found = address->failures.find(kind);
      fields.push_back(std::to_string(found == address->failures.end() ? 0 : found->second));
    }
    const AnswerTimes& times = address->answer_times;
    for (const auto time : {times.least(), times.median(), times.p99(), times.most()}) {
      fields.push_back(ms_field(times, time));
    }
    std::string changed;
    for (const int number : address->changed_registers) changed += (changed.empty() ? "" : ", ") + std::to_string(number);
    fields.push_back(changed);
    table += line_of(fields);
  }
  return table;
}

std::string csv_map_report(const std::vector<MapReport>& reports) {
  std::string table = "port,address,function,first,last,count,state,reason\n";
  for (const MapReport& report : reports) {
    for (const RegisterMap& map : report.maps) {
      const std::string node = field(report.device) + "," + std::to_string(map.slave) + ",";
      for (const FunctionMap& function : map.functions) {
        const std::string name = field(function_text(function.function)) + ",";
        if (function.absent) table += node + name + ",,,absent,exception 1\n";
        const auto range = [](const AddressRange& addresses) {
          return std::to_string(addresses.first) + "," + std::to_string(addresses.last) + "," +
                 std::to_string(addresses.size()) + ",";
        };
        for (const AddressRange& block : function.blocks) table += node + name + range(block) + "block,\n";
        for (const MapUnknown& unknown : function.unknown) {
          table += node + name + range(unknown.range) + "unknown," +
                   field(std::string(reason_name(unknown.reason.kind)) + ": " + unknown.reason.text) + "\n";
        }
      }
    }
  }
  return table;
}

}  // namespace boardscan
