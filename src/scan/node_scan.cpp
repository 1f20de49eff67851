/*
 * Asks a list of slave addresses, one after the other over one Modbus master, for the same five
 * input registers and turns each outcome into a result. The shorter scan_nodes overloads fill in
 * defaults and end in the longest one, which checks the list, then has ask_node repeat try_node as
 * far as the failure and the retries allow. Answers that arrive too late are gathered in a set
 * during each address and credited to the earlier results they belong to. The last late answers
 * must be fetched before the port is closed, which happens when the scan's scope is left.
 */
#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/console_operations.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boardscan/failures.h>
#include <boardscan/result_text.h>
#include "scan/slave_addresses.h"

namespace boardscan {

namespace {

constexpr int first_slave = 1;
constexpr int last_slave = 16;
constexpr int highest_slave = 247;  // 0 is the broadcast address, which no node answers
constexpr int first_register = 0;
constexpr int register_count = 5;
constexpr std::chrono::milliseconds pause_after_read{50};

// Releases the port however the scan ends.
class PortRelease {
 public:
  // Keeps only a reference, so the master must outlive this object.
  explicit PortRelease(ModbusMaster& modbus) : modbus_(modbus) {}
  ~PortRelease() { modbus_.close(); }
  PortRelease(const PortRelease&) = delete;
  PortRelease& operator=(const PortRelease&) = delete;

 private:
  ModbusMaster& modbus_;
};

// One try: the registers, or the failure. `late_heard` gets the late
// answers heard meanwhile.
NodeResult try_node(const std::string& port_name, int modbus_index, Platform& platform,
                    std::unique_ptr<ModbusNode>& node, std::set<int>& late_heard) {
  NodeResult result;
  result.address = modbus_index;
  try {
    // The node is handed out through the parameter, so that after a successful try the caller can
    // go on using the same one.
    node = platform.modbus.open_node(port_name, modbus_index);
    result.registers = node->read_input_registers(first_register, register_count);
    // Thrown inside the try block, so a short or long answer takes the same path as a failure on
    // the line.
    if (result.registers.size() != register_count) {
      throw CommunicationFailure("answer holds " + std::to_string(result.registers.size()) +
                                 " registers instead of " + std::to_string(register_count),
                                 FailureKind::wrong_count);
    }
  } catch (const CommunicationFailure& failure) {
    // An answer of the wrong length is already stored here: with 3 registers instead of 5, those 3
    // would otherwise stay in a failed result.
    result.registers.clear();
    result.failure = failure.what();
    result.reason = failure.kind();
    late_heard.insert(failure.late_answers_heard().begin(), failure.late_answers_heard().end());
    return result;
  }
  result.answer_time = node->answer_time();
  return result;
}

NodeResult ask_node(const std::string& port_name, int modbus_index, Platform& platform, const ScanRequests& requests,
                    std::set<int>& late_heard) {
  std::unique_ptr<ModbusNode> node;
  // A negative number of retries becomes 0, so the first try below is made in any case.
  const int retries = std::clamp(requests.retries, 0, most_retries);
  NodeResult result = try_node(port_name, modbus_index, platform, node, late_heard);
  std::vector<FailureKind> failed_tries;
  // Only tries that were followed by another go into failed_tries; the last failure stays in the
  // result itself. Garbled, then no answer, with 2 retries: the loop stops after the second try,
  // failed_tries holds garbled alone, tries is 2 and the reason is no_answer.
  while (!result.answered() && worth_asking_again(result.reason) && static_cast<int>(failed_tries.size()) < retries) {
    failed_tries.push_back(result.reason);
    result = try_node(port_name, modbus_index, platform, node, late_heard);
  }
  // Set after the loop because each try replaces the whole result.
  result.tries = static_cast<int>(failed_tries.size()) + 1;
  result.failed_tries = std::move(failed_tries);
  if (!result.answered()) return result;
  if (requests.identify) result.identification = identify_node(*node);
  platform.pause.pause(pause_after_read);
  // Register 0 only counts boards; the slots are described by registers 1 to 4.
  for (std::size_t slot = 1; slot < result.registers.size(); ++slot) {
    // A register that decodes to no board is skipped, so an entry's position in boards does not
    // give its slot: boards in slots 1 and 3 become entries 0 and 1.
    if (auto board = decode_board(result.registers[slot])) result.boards.push_back(*board);
  }
  return result;
}

// A late answer heard while another address was asked, or after the last
// (`heard_at` none), is its node's: that node's result, already shown, says
// so from now on and is handed to `on_late`.
void credit_late_answers(std::vector<NodeResult>& results, const std::set<int>& late_heard,
                         std::optional<int> heard_at, const std::function<void(const NodeResult&)>& on_late) {
  // An address listed twice has two results, and each unanswered one is credited.
  for (NodeResult& earlier : results) {
    // With heard_at empty the first comparison is never true, so after the last address that
    // address can be credited too.
    if (earlier.address == heard_at || earlier.answered() || late_heard.count(earlier.address) == 0) continue;
    // Keeps the text from being appended, and on_late from being called, a second time for the
    // same result.
    if (earlier.reason == FailureKind::late_answer) continue;
    earlier.reason = FailureKind::late_answer;
    *earlier.failure += heard_at ? "; its answer came after the time-out, heard while address " +
                                       std::to_string(*heard_at) + " was asked"
                                 : std::string("; its answer came after the time-out, heard after the last address");
    if (on_late) on_late(earlier);
  }
}

}  // namespace

// Decides whether ask_node tries again: the kinds returning true are those where something came
// over the line but no usable answer, while silence or a proper exception reply ends the tries.
bool worth_asking_again(FailureKind kind) {
  switch (kind) {
    case FailureKind::garbled:
    case FailureKind::broke_off:
    case FailureKind::wrong_count:
    case FailureKind::late_answer:
    case FailureKind::other_traffic: return true;
    case FailureKind::no_answer:
    case FailureKind::exception:
    case FailureKind::port:
    case FailureKind::unknown: break;
  }
  return false;
}

std::vector<int> default_addresses() {
  std::vector<int> addresses;
  for (int modbus_index = first_slave; modbus_index <= last_slave; ++modbus_index) addresses.push_back(modbus_index);
  return addresses;
}

void check_slave_addresses(const std::vector<int>& addresses) {
  for (const int modbus_index : addresses) {
    // 1 and 247 pass, 0 and 248 throw; an empty list and repeated addresses are accepted.
    if (modbus_index < first_slave || modbus_index > highest_slave) {
      throw InvalidValueFailure("slave address " + std::to_string(modbus_index) + " is outside 1 to 247");
    }
  }
}

std::vector<NodeResult> scan_nodes(const std::string& port_name, Platform& platform,
                                   const std::function<void(const NodeResult&)>& on_result) {
  return scan_nodes(port_name, default_addresses(), platform, on_result);
}

std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                   Platform& platform, const std::function<void(const NodeResult&)>& on_result) {
  return scan_nodes(port_name, addresses, platform, on_result, ScanRequests{});
}

std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                   Platform& platform, const std::function<void(const NodeResult&)>& on_result,
                                   const ScanRequests& requests) {
  // Comes before the port is touched, so a bad address anywhere in the list throws before any node
  // is asked.
  check_slave_addresses(addresses);
  // Declared ahead of the loop so that an exception, including one from a callback, also closes
  // the port.
  PortRelease release(platform.modbus);
  std::vector<NodeResult> results;
  results.reserve(addresses.size());
  for (const int modbus_index : addresses) {
    // Leaves the loop instead of returning, so late answers to the addresses already asked are
    // still collected below.
    if (requests.go_on && !requests.go_on()) break;
    std::set<int> late_heard;
    // The master's count runs on across addresses, so only a rise during this one marks its
    // result: 3 before and 4 after sets the flag, 3 and 3 does not.
    const std::size_t other_master_before = platform.modbus.times_other_master_heard();
    results.push_back(ask_node(port_name, modbus_index, platform, requests, late_heard));
    results.back().other_master_heard = platform.modbus.times_other_master_heard() > other_master_before;
    if (on_result) on_result(results.back());
    // Runs after on_result, so a result has been reported before any late answer changes it.
    late_heard.merge(platform.modbus.late_answers(false));
    credit_late_answers(results, late_heard, modbus_index, requests.on_late_answer);
  }
  // A gateway answers every request: those still owed come before the
  // connection is closed.
  if (!results.empty()) credit_late_answers(results, platform.modbus.late_answers(true), std::nullopt, requests.on_late_answer);
  return results;
}

void scan_system_config(const std::string& port_name, Platform& platform) {
  (void)scan_nodes(port_name, platform, [&](const NodeResult& result) { print_node_result(result, platform.console); });
}

}  // namespace boardscan
