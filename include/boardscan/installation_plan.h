#pragma once
// The installation a scan is meant to find, read from its plan (--expect),
// and the comparison of a scan with it.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/scan.h>

namespace boardscan {

// A node the installation is meant to hold, with its boards in register order.
struct ExpectedNode {
  int address = 0;
  std::vector<BoardReport> boards;
  // Who it is, when the plan says (a report made with --identify).
  std::optional<DeviceIdentification> identification{};
};

// An identification object (or "server_id") whose value differs: none
// where that side has no such object.
struct IdentificationDifference {
  std::string object;
  std::optional<std::string> expected;
  std::optional<std::string> found;
  bool operator==(const IdentificationDifference&) const = default;
};

// One address where a scan differs from the installation expected.
struct NodeDifference {
  int address = 0;
  std::optional<std::vector<BoardReport>> expected;  // none: no node expected there
  std::optional<std::vector<BoardReport>> found;     // none: no node answered there
  // Where both the plan and the scan identified the node: the objects that
  // differ, by name, in the order of their ids ("server_id" last).
  std::vector<IdentificationDifference> identification{};
  // Where a node expected did not answer: why, its result's reason (a
  // late_answer: it is there, but answered after the time-out); unknown
  // everywhere else.
  FailureKind reason = FailureKind::unknown;
};

// The addresses, in ascending order, where `found` is not as `expected`
// says: a node expected that stayed silent (or whose address was not
// scanned), a node that answered and was not expected, and a node whose
// boards differ from those expected, in kind, board address or register
// order, or, where both the plan and the scan hold the node's
// identification, whose identification differs (an object's value, an
// object or the server id that one side lacks; an identification that could
// not be read differs from one expected). Values are compared as a JSON
// report holds them (bytes that are not UTF-8 as U+FFFD). Empty when the
// installation is as expected.
BOARDSCAN_API std::vector<NodeDifference> compare_installation(const std::vector<ExpectedNode>& expected,
                                                               const std::vector<NodeResult>& found);

// The line settings a plan names, each where it names it: "baud",
// "parity", "stop_bits" and "timeout_ms" of its "settings". Whether a baud
// rate is one a port can take is left to the program that sets the port.
struct PlanSettings {
  std::optional<int> baud;
  std::optional<Parity> parity;
  std::optional<int> stop_bits;
  std::optional<std::chrono::milliseconds> response_timeout;
};

// The installation a scan is compared with: its plan.
struct ExpectedInstallation {
  std::vector<ExpectedNode> nodes;  // in the document's order
  PlanSettings settings;
};

// Reads a plan from its text: an earlier JSON report (json_report), or a
// hand-written document holding only the nodes:
//   {"nodes": [{"address": 1, "boards": [{"kind": "input", "address": "00"}]},
//              {"address": 4, "boards": []}]}
// A node with a "failure" and no "boards" (a silent address of a report) is
// not expected. A node's "identification" (json_report) is read too. A report's "settings" (the line it was made on) are read
// too. Returns the installation expected, or why the text is not such a
// document. A NUL byte anywhere is no part of a document, like any other
// trailing bytes. Reading the file is the program's business.
BOARDSCAN_API std::variant<ExpectedInstallation, std::string> read_expected_installation(const std::string& text);

}  // namespace boardscan
