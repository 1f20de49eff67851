#pragma once
// The installation a scan is compared with, read from an earlier JSON
// report or from a hand-written document holding only the nodes:
//   {"nodes": [{"address": 1, "boards": [{"kind": "input", "address": "00"}]},
//              {"address": 4, "boards": []}]}
// A node with a "failure" and no "boards" (a silent address of a report) is
// not expected. A report's "settings" (the line it was made on) are read too.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/scan.h>

namespace boardscan {

// The line settings a document names, each where it names it: "baud",
// "parity", "stop_bits" and "timeout_ms" of its "settings". Whether a baud
// rate is one a port can take is left to the program that sets the port.
struct PlanSettings {
  std::optional<int> baud;
  std::optional<Parity> parity;
  std::optional<int> stop_bits;
  std::optional<std::chrono::milliseconds> response_timeout;
};

struct ExpectedInstallation {
  std::vector<ExpectedNode> nodes;  // in the document's order
  PlanSettings settings;
};

// The installation expected, or why the text is not such a document. A NUL
// byte anywhere is no part of a document, like any other trailing bytes.
std::variant<ExpectedInstallation, std::string> read_expected_installation(const std::string& text);

}  // namespace boardscan
