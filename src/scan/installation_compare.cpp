/*
 * Sets the expected nodes against the found ones and returns those that differ, by rising address.
 * Both lists are merged into one map by address, so a node in only one of them has its other side
 * unset. Identifications are compared, object by object, only where the plan has one and the node
 * answered with one. Nodes that agree in boards and identification are dropped at the end.
 */
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/installation_plan.h>

#include <map>

#include <nlohmann/json.hpp>

#include "scan/identification.h"

namespace boardscan {

namespace {

constexpr int server_id_key = 256;  // after every object id

// A value as a JSON report holds it: bytes that are not UTF-8 as U+FFFD, so
// that a node's value compares equal to itself read back from its report.
std::string as_reported(const std::string& value) {
  using nlohmann::json;
  return json::parse(json(value).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// The objects (and server id) by id, as compared.
std::map<int, std::string> compared_values(const DeviceIdentification& identification) {
  // Should an id occur twice, emplace keeps the first value.
  std::map<int, std::string> values;
  for (const IdentificationObject& object : identification.objects) {
    values.emplace(object.id, as_reported(object.value));
  }
  if (identification.kind == IdentificationKind::server_id) {
    values[server_id_key] = hex_text(identification.server_id, false);
  }
  return values;
}

std::vector<IdentificationDifference> identification_differences(const DeviceIdentification& expected,
                                                                  const DeviceIdentification& found) {
  // A plan whose identification was not read says nothing of it.
  if (expected.kind == IdentificationKind::failed) return {};
  const auto before = compared_values(expected);
  const auto now = compared_values(found);
  // An id on one side only leaves the other side unset, which counts as a difference. The same
  // text on both sides is dropped below.
  std::map<int, IdentificationDifference> changed;
  for (const auto& [id, value] : before) changed[id].expected = value;
  for (const auto& [id, value] : now) changed[id].found = value;
  std::vector<IdentificationDifference> differences;
  for (auto& [id, difference] : changed) {
    if (difference.expected == difference.found) continue;
    difference.object = id == server_id_key ? "server_id" : identification_object_name(id);
    differences.push_back(std::move(difference));
  }
  return differences;
}

}  // namespace

std::vector<NodeDifference> compare_installation(const std::vector<ExpectedNode>& expected,
                                                 const std::vector<NodeResult>& found) {
  std::map<int, NodeDifference> at;
  std::map<int, const DeviceIdentification*> identified;
  for (const ExpectedNode& node : expected) {
    at[node.address].expected = node.boards;
    // Points into `expected`, which outlives this map; nothing is copied.
    if (node.identification) identified[node.address] = &*node.identification;
  }
  for (const NodeResult& result : found) {
    if (!result.answered()) {
      // `found` stays unset here, which is how the loop at the end tells a silent node from one
      // that answered without boards.
      at[result.address].reason = result.reason;
      continue;
    }
    at[result.address].found = result.boards;
    const auto plan = identified.find(result.address);
    if (plan != identified.end() && result.identification) {
      at[result.address].identification = identification_differences(*plan->second, *result.identification);
    }
  }
  std::vector<NodeDifference> differences;
  for (auto& [address, difference] : at) {
    // An address that was not expected and did not answer has both sides unset, so it is equal and
    // goes unreported.
    if (difference.expected == difference.found && difference.identification.empty()) continue;
    difference.address = address;
    // A reason is kept only for a node that was expected and not found; for any other difference
    // it would explain nothing.
    if (!difference.expected || difference.found) difference.reason = FailureKind::unknown;
    differences.push_back(std::move(difference));
  }
  return differences;
}

}  // namespace boardscan
