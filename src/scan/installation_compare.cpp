#include <boardscan/scan.h>

#include <map>

namespace boardscan {

std::vector<NodeDifference> compare_installation(const std::vector<ExpectedNode>& expected,
                                                 const std::vector<NodeResult>& found) {
  std::map<int, NodeDifference> at;
  for (const ExpectedNode& node : expected) at[node.address].expected = node.boards;
  for (const NodeResult& result : found) {
    if (result.answered()) at[result.address].found = result.boards;
  }
  std::vector<NodeDifference> differences;
  for (auto& [address, difference] : at) {
    if (difference.expected == difference.found) continue;
    difference.address = address;
    differences.push_back(std::move(difference));
  }
  return differences;
}

}  // namespace boardscan
