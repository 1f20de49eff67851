#pragma once
// The health of a bus scanned again and again (--repeat): per address the
// requests, answers, failures by kind, answer times and the registers that
// changed, added up pass by pass in memory that does not grow with the
// passes; and where the fault lies, as data.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/scan.h>

namespace boardscan {

// Answer times in memory that does not grow with their number: the least
// and the most exactly, the others in buckets 1/64 of their size wide (a
// few kilobytes, allocated with the first time).
class BOARDSCAN_API AnswerTimes {
 public:
  void add(std::chrono::microseconds time);
  // `count` answers of this time.
  void add(std::chrono::microseconds time, std::uint64_t count);
  std::uint64_t count() const { return count_; }
  std::chrono::microseconds least() const { return least_; }
  std::chrono::microseconds most() const { return most_; }
  // The time within which `fraction` (0 to 1) of the answers began, by
  // nearest rank, to within 1/64 of it and never outside least to most;
  // zero without answers.
  std::chrono::microseconds quantile(double fraction) const;
  std::chrono::microseconds median() const { return quantile(0.5); }
  std::chrono::microseconds p99() const { return quantile(0.99); }
  bool operator==(const AnswerTimes&) const = default;

 private:
  std::vector<std::uint32_t> buckets_;
  std::uint64_t count_ = 0;
  std::chrono::microseconds least_{};
  std::chrono::microseconds most_{};
};

// One address over repeated scans: every try counts as a request.
struct AddressHealth {
  int address = 0;
  std::uint64_t asked = 0;     // requests sent to it, each try counted
  std::uint64_t answered = 0;  // requests it answered with its registers
  std::map<FailureKind, std::uint64_t> failures;  // requests that failed, by kind
  AnswerTimes answer_times;    // of the answers whose time the master told
  // Passes in which it answered on the first try, the second, ...
  std::vector<std::uint64_t> answered_on_try;
  std::vector<int> changed_registers;  // registers whose value differed from an earlier pass, ascending
  std::vector<std::uint16_t> last_registers;  // as last read

  // Whether a node was heard there: it answered, or failed in a way only a
  // node can (an exception, a garbled, broken-off, wrong-count or late
  // answer). Nothing but silence, other traffic or the port's failures
  // says no node is there.
  bool heard() const;
  // Failed requests of every kind but the port's (which are the adapter's).
  std::uint64_t failed() const;
};

// Repeated scans of one bus, added up as they come.
class BOARDSCAN_API BusHealth {
 public:
  // One pass: the results scan_nodes returned (fewer than the addresses
  // when it was ended early).
  void add_pass(const std::vector<NodeResult>& results);
  std::uint64_t passes() const { return passes_; }
  // An address's health found otherwise than by passes (a listening), and
  // how long that took; passes() is then 0.
  void add_address(AddressHealth address) { addresses_.push_back(std::move(address)); }
  void set_listened(std::chrono::milliseconds listened) { listened_ = listened; }
  std::optional<std::chrono::milliseconds> listened() const { return listened_; }
  // Every address asked, in the order first asked.
  const std::vector<AddressHealth>& addresses() const { return addresses_; }
  // The addresses heard (AddressHealth::heard), in order.
  std::vector<const AddressHealth*> heard() const;
  // All failed requests of the addresses heard, the port's left out.
  std::uint64_t failures() const;

 private:
  std::uint64_t passes_ = 0;
  std::vector<AddressHealth> addresses_;
  std::optional<std::chrono::milliseconds> listened_;
};

enum class FaultScope {
  none,  // every node heard answered every request
  node,  // failures at a few nodes while the others answered every time
  line,  // failures spread over most of the nodes
};

// Where the fault of a bus lies, from its health (diagnose).
struct Diagnosis {
  FaultScope scope = FaultScope::none;
  std::vector<int> addresses;  // the nodes heard that failed, ascending
  std::string text;            // what was found and what to check
  // A time-out the nodes would meet: where answer times come near the
  // time-out in force or late answers were heard.
  std::optional<std::chrono::milliseconds> suggested_timeout;
  bool operator==(const Diagnosis&) const = default;
};

// The decision rule. Only the nodes heard count (AddressHealth::heard); a
// node failed when any request to it failed (the port's failures left out).
// - none: no node heard failed (also when no node was heard at all);
// - line: two or more nodes heard, and more than half of them failed;
// - node: otherwise: one node, or at most half of them, failed.
// A suggested time-out comes with any scope: where a node's late answers
// were heard, twice the time-out in force (at least twice the slowest 99th
// percentile); where the slowest 99th percentile of the nodes' answer times
// reaches 80 % of the time-out, twice that percentile; rounded up to 10 ms,
// at most 60000 ms.
BOARDSCAN_API Diagnosis diagnose(const BusHealth& health, std::chrono::milliseconds response_timeout);

}  // namespace boardscan
