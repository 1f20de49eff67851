#include <boardscan/result_json.h>

#include <nlohmann/json.hpp>

#include "scan/report_names.h"

namespace boardscan {

namespace {

using nlohmann::ordered_json;

ordered_json boards_json(const std::vector<BoardReport>& boards) {
  ordered_json list = ordered_json::array();
  for (const BoardReport& board : boards) {
    list.push_back({{"kind", board_kind_name(board.kind)}, {"address", board.board_address}});
  }
  return list;
}

ordered_json difference_json(const NodeDifference& difference) {
  return {{"address", difference.address},
          {"expected", difference.expected ? boards_json(*difference.expected) : ordered_json()},
          {"found", difference.found ? boards_json(*difference.found) : ordered_json()}};
}

ordered_json node_json(const NodeResult& result) {
  ordered_json node = {{"address", result.address}};
  if (!result.answered()) {
    node["failure"] = *result.failure;
    node["reason"] = reason_name(result.reason);
    return node;
  }
  node["registers"] = result.registers;
  node["boards"] = boards_json(result.boards);
  return node;
}

}  // namespace

std::string json_report(const ScanReport& report) {
  ordered_json document;
  document["tool"] = {{"name", "boardscan"}, {"version", report.tool_version}};
  document["port"] = {{"device", report.device},
                      {"description", report.description ? ordered_json(*report.description) : ordered_json()}};
  document["settings"] = {{"baud", report.settings.baud},
                          {"data_bits", report.settings.data_bits},
                          {"parity", parity_name(report.settings.parity)},
                          {"stop_bits", report.settings.stop_bits},
                          {"timeout_ms", report.settings.response_timeout.count()},
                          {"detected", report.detected}};
  ordered_json nodes = ordered_json::array();
  for (const NodeResult& result : report.nodes) nodes.push_back(node_json(result));
  document["nodes"] = std::move(nodes);
  if (report.differences) {
    ordered_json differences = ordered_json::array();
    for (const NodeDifference& difference : *report.differences) differences.push_back(difference_json(difference));
    document["differences"] = std::move(differences);
  }
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace boardscan
