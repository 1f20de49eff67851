#include "app/plan_file.h"

#include <algorithm>

#include "app/address_list.h"
#include "app/plan_source.h"
#include "scan/expected_installation.h"
#include "terminal/quoted_text.h"

namespace boardscan {

namespace {

struct NoPlan {
  std::string why;
};

}  // namespace

bool read_plan(Options& options, std::ostream& err) {
  if (!options.expect) return true;
  try {
    const PlanText file = read_plan_text(*options.expect);
    if (!file.refusal.empty()) throw NoPlan{file.refusal};
    auto read = read_expected_installation(file.text);
    if (const std::string* why = std::get_if<std::string>(&read)) throw NoPlan{*why};
    auto& nodes = std::get<std::vector<ExpectedNode>>(read);
    // A node the scan does not ask could only ever be reported missing.
    for (const ExpectedNode& node : nodes) {
      if (std::find(options.addresses.begin(), options.addresses.end(), node.address) == options.addresses.end()) {
        throw NoPlan{"node address " + std::to_string(node.address) + " is not scanned (the scan asks " +
                     address_list_text(options.addresses) + ")"};
      }
    }
    options.expected = std::move(nodes);
    return true;
  } catch (const NoPlan& no_plan) {
    err << "boardscan: --expect '" << escape_quoted(*options.expect) << "': " << no_plan.why << "\n";
    return false;
  }
}

}  // namespace boardscan
