#pragma once
// The installation a scan is compared with, read from an earlier JSON
// report or from a hand-written document holding only the nodes:
//   {"nodes": [{"address": 1, "boards": [{"kind": "input", "address": "00"}]},
//              {"address": 4, "boards": []}]}
// A node with a "failure" and no "boards" (a silent address of a report) is
// not expected.

#include <string>
#include <variant>
#include <vector>

#include <boardscan/scan.h>

namespace boardscan {

// The nodes expected, in the document's order, or why the text is not such
// a document. A NUL byte anywhere is no part of a document, like any other
// trailing bytes.
std::variant<std::vector<ExpectedNode>, std::string> read_expected_installation(const std::string& text);

}  // namespace boardscan
