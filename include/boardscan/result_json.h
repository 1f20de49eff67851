#pragma once
// A whole scan as one JSON document, for scripts and records.

#include <optional>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/scan.h>

namespace boardscan {

struct ScanReport {
  std::string tool_version;
  std::string device;                        // the port scanned
  std::optional<std::string> description;    // its description; none when unknown
  LineSettings settings;                     // how the line was driven
  std::vector<NodeResult> nodes;             // the addresses asked, in order
  // Where the scan differs from an expected installation, when one was given.
  std::optional<std::vector<NodeDifference>> differences;
  bool detected = false;  // whether `settings` were found by searching for them (--detect)
};

// {"tool": {"name": "boardscan", "version": ...},
//  "port": {"device": ..., "description": ... or null},
//  "settings": {"baud": ..., "data_bits": ..., "parity": "none|even|odd",
//               "stop_bits": ..., "timeout_ms": ..., "detected": true|false},
//  "nodes": [{"address": 1, "registers": [...],
//             "boards": [{"kind": "input|output", "address": "01"}, ...]},
//            {"address": 2, "failure": "...", "reason": "no_answer"}, ...]}
// With differences, the document ends with
//  "differences": [{"address": 3, "expected": [{"kind": ..., "address": ...}, ...] or null,
//                   "found": [...] or null}, ...]
// null standing for no node. "reason" is the FailureKind's name: no_answer, exception, garbled,
// broke_off, wrong_count, late_answer, other_traffic, port or unknown.
// Indented, ending with a line break. Bytes that are not UTF-8 (a port
// description from a driver) come out as U+FFFD.
std::string json_report(const ScanReport& report);

}  // namespace boardscan
