#pragma once
// The bus scan: polls Modbus slave addresses (1 to 16 unless told others) on
// one serial port and gives, for every node that answers, its registers and
// the boards it carries, and for every silent address why, as data.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/platform.h>

namespace boardscan {

// What the scan found out about one slave address, before it is shown.
struct NodeResult {
  int address = 0;                        // the slave address, 1 to 247
  std::vector<std::uint16_t> registers;   // input registers 0 to 4 when the node answered
  std::vector<BoardReport> boards;        // what registers 1 to 4 describe, in register order
  std::optional<std::string> failure;     // why the address stayed silent; none when it answered
  FailureKind reason = FailureKind::unknown;  // the kind of that failure, when there is one
  // Who the node says it is, when the scan asked (an answering node only).
  std::optional<DeviceIdentification> identification{};
  // Whether another master was heard on the line while this address was
  // asked (ModbusMaster::times_other_master_heard).
  bool other_master_heard = false;
  // How many times the address was asked (ScanRequests::retries), and the
  // kind of each try that failed before the last one, in order.
  int tries = 1;
  std::vector<FailureKind> failed_tries{};
  // How long after the end of its request on the line its answer began,
  // when the master tells (ModbusNode::answer_time).
  std::optional<std::chrono::microseconds> answer_time{};

  bool answered() const { return !failure; }
};

// Whether an address that failed so was heard but not read (garbled, broke
// off, wrong count, late, other traffic such as an answer under another
// address), and is worth asking again. Nothing heard at all (no_answer),
// a refusal (exception), the port's failure and an unknown failure are not.
BOARDSCAN_API bool worth_asking_again(FailureKind kind);

// The addresses a scan asks when nobody says otherwise: 1 to 16.
BOARDSCAN_API std::vector<int> default_addresses();

// Reads input registers 0 to 4 of each address in turn and hands each
// address's result to `on_result` as soon as it is known (after the pause
// that follows a successful read). Returns one result per address, in the
// order of `addresses` (1 to 16 without them); no address, no result.
// Each result says whether another master was heard while its address was
// asked. Communication failures become the result of their address; a late answer
// heard while a later address is asked, or collected after the last one
// (ModbusMaster::late_answers: a gateway's answers still owed), turns the
// late address's result (already handed over) into a late_answer in the
// results returned, handed to ScanRequests::on_late_answer as well; an
// InvalidValueFailure ends the scan and reaches the caller. An address
// outside 1 to 247 among `addresses` is one, thrown before anything is sent.
// The port is released when the scan ends.
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result);
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                                 Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result);

// What a scan asks each node besides its registers.
struct ScanRequests {
  // After a node's registers, identify_node, before the pause that follows:
  // one more exchange per answering node whose objects fit in one answer,
  // one per "more follows", one for function 17 where 43 is refused.
  bool identify = false;
  // An address whose answer was heard but not read (worth_asking_again) is
  // asked again at once, up to this many more times (0 to 5); the result
  // says on which try it answered. An address where nothing was heard is
  // asked once.
  int retries = 0;
  // Asked before each address (may be empty): false ends the scan there,
  // with the results so far.
  std::function<bool()> go_on{};
  // Hears a result already handed to on_result once it has become a
  // late_answer: its node's answer was heard later, while another address
  // was asked or after the last (may be empty).
  std::function<void(const NodeResult&)> on_late_answer{};
};

// The most retries ScanRequests takes.
inline constexpr int most_retries = 5;
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                                 Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result,
                                                 const ScanRequests& requests);

}  // namespace boardscan
