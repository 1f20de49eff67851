#pragma once
// A whole scan, or what listening to a line heard, as one JSON document, for
// scripts and records.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/bus_health.h>
#include <boardscan/bus_listening.h>
#include <boardscan/installation_plan.h>
#include <boardscan/library.h>
#include <boardscan/register_map.h>
#include <boardscan/line_settings.h>
#include <boardscan/scan.h>

namespace boardscan {

struct ScanReport {
  std::string tool_version;                  // the program's version, e.g. library_version() (library.h)
  std::string device;                        // the port scanned
  std::optional<std::string> description;    // its description; none when unknown
  LineSettings settings;                     // how the line was driven
  std::vector<NodeResult> nodes;             // the addresses asked, in order
  // Where the scan differs from an expected installation, when one was given.
  std::optional<std::vector<NodeDifference>> differences;
  bool detected = false;  // whether `settings` were found by searching for them (--detect)
  // Another master was heard on the line: before the search sent anything,
  // or during the scan (NodeResult::other_master_heard).
  bool other_master = false;
  // Whether `settings` drove the line (PortAbilities::frames_line); a Modbus
  // TCP gateway sets and frames its own line, and only its time-out counts.
  bool line_driven = true;
  // When the scan began; none when not told.
  std::optional<std::chrono::system_clock::time_point> started{};
  // The retries allowed (ScanRequests::retries): above 0, each node says
  // on which try it answered.
  int retries = 0;
  // Repeated scans (--repeat): `nodes` holds the last pass, `health` all of
  // them, `diagnosis` where the fault lies; `interrupted` when Ctrl+C ended
  // them early.
  std::optional<BusHealth> health{};
  std::optional<Diagnosis> diagnosis{};
  bool interrupted = false;
  // The timing margins the scan saw: the adapter's echo.
  std::vector<TimingMargin> margins{};
};

// What listening to a line in use heard (--listen), with the port.
struct ListeningReport {
  std::string tool_version;
  std::string device;
  std::optional<std::string> description;
  BusListening listening;
  // When the listening began; none when not told.
  std::optional<std::chrono::system_clock::time_point> started{};
  // The line's health from what was heard (listening_health), and where
  // its fault lies.
  std::optional<BusHealth> health{};
  std::optional<Diagnosis> diagnosis{};
};

// {"tool": {"name": "boardscan", "version": ...},
//  "started": "2026-12-01T13:03:07Z" (when told: UTC, ISO 8601, to the second),
//  "port": {"device": ..., "description": ... or null},
//  "settings": {"baud": ..., "data_bits": ..., "parity": "none|even|odd",
//               "stop_bits": ..., "timeout_ms": ..., "detected": true|false},
//  "nodes": [{"address": 1, "registers": [...],
//             "boards": [{"kind": "input|output", "address": "01"}, ...]},
//            {"address": 2, "failure": "...", "reason": "no_answer"}, ...]}
// A node identified (ScanRequests::identify) has, after its boards,
//  "identification": {"kind": "objects", "objects": {"VendorName": "ACME", "ProductCode": ...,
//                                                    "MajorMinorRevision": ...}}
// or {"kind": "server_id", "server_id": "0AFF..."} (Report Server ID's bytes
// after its byte count, in hexadecimal), {"kind": "none"} (it refuses both),
// or {"kind": "failed", "failure": "...", "objects": {...}} (the objects read
// before the failure, when there are some).
// With differences, the document ends with
//  "differences": [{"address": 3, "expected": [{"kind": ..., "address": ...}, ...] or null,
//                   "found": [...] or null, "reason": "late_answer",
//                   "identification": [{"object": "MajorMinorRevision", "expected": "1.0",
//                                       "found": "1.1"}, ...]}, ...]
// null standing for no node (or, in "identification", no such object);
// "reason" only where a node expected did not answer (why it did not);
// "identification" only where it differs. "reason" is the FailureKind's name: no_answer, exception, garbled,
// broke_off, wrong_count, late_answer, other_traffic, port or unknown.
// Indented, ending with a line break. Bytes that are not UTF-8 (a port
// description from a driver) come out as U+FFFD.
// With other_master, "settings" also holds "other_master": true.
// With margins (the adapter's echo), the document ends with
//  "margins": [{"kind": "echo", "address": null, "count": 16, "least_ms": 0.0, "median_ms": 0.0,
//               "limit_ms": 0.0, "text": "..."}]
// as a listening's does.
// With retries, every node has "tries": how many times it was asked.
// With health, "settings" is followed by
//  "repeat": {"passes": 20, "interrupted": false},
// each node heard (AddressHealth::heard) ends with
//  "health": {"asked": 20, "answered": 18, "failures": {"garbled": 2},
//             "answer_time_ms": {"min": 5.1, "median": 5.3, "p99": 6.0, "max": 6.2} or null,
//             "changed_registers": [1],
//             "tries": {"1": 17, "2": 1}}   (with retries: passes answered on each try)
// and the document ends with
//  "diagnosis": {"scope": "none|node|line", "addresses": [3], "text": "...",
//                "suggested_timeout_ms": 250 or null}
BOARDSCAN_API std::string json_report(const ScanReport& report);
// Several buses' reports as one JSON array of json_report's documents, in
// the order given, null for a bus that gave none.
BOARDSCAN_API std::string json_report(const std::vector<std::optional<ScanReport>>& reports);

// {"tool": ..., "started": ..., "port": ... (as json_report),
//  "settings": {"baud": ..., "data_bits": ..., "parity": ..., "stop_bits": ...,
//               "given": true|false, "certain": true|false} or null,
//  "tried": [{"settings": "19200 8N1", "outcome": "garbage|frames|silent|refused"}, ...],
//  "listened_ms": ..., "interrupted": true|false,
//  "requests": [{"address": 1, "function": 4, "first": 0, "count": 5, "other_runs": false,
//                "times": 12}, ...],
//  "addresses": [{"address": 1, "requests": 12, "answers": 12, "unanswered": 0,
//                 "broken_answers": 0, "exceptions": [{"code": 2, "count": 3}, ...],
//                 "answer_ms": {"least": 5.1, "median": 5.3, "most": 6.0, "exact": true,
//                               "timed": 12} or null}, ...],
//  "unplaced_frames": 0, "garbled_bytes": 0, "bytes_not_kept": 0}
// "first" and "count" are null for a function without a run of registers,
// and for the entry of an address and function that counts its other runs
// ("other_runs": true). "answer_ms" sums up the answers whose times the
// reads bound ("timed" of them, null when none): with "exact" false each
// figure is an upper bound, the node may have been quicker.
// With health, each address heard also holds "health" (as a node's in
// json_report, without "changed_registers"), and the document ends with
// "diagnosis" (as json_report's).
BOARDSCAN_API std::string json_listening_report(const ListeningReport& report);
// Several buses' listening as one JSON array, as json_report's.
BOARDSCAN_API std::string json_listening_report(const std::vector<std::optional<ListeningReport>>& reports);

// The register maps of --map:
// {"tool": ..., "started": ..., "port": ..., "settings": ... (as json_report's, without "detected"),
//  "map_settings": {"first": 0, "last": 9999, "step": 8}, "interrupted": false,
//  "nodes": [{"address": 1, "requests": 3812, "complete": true, "mirrored": false,
//             "map": {"coils": [[2000, 2255]], "discrete_inputs": [],
//                     "holding_registers": [[100, 219], ...], "input_registers": [[0, 99]],
//                     "absent": ["discrete_inputs"],
//                     "unknown": [{"function": "holding_registers", "first": 900, "last": 1299,
//                                  "reason": "exception", "exception": 11, "text": "..."}, ...]}}, ...]}
// "absent": the functions the node refused with exception 1; "reason" is
// the FailureKind's name (as json_report's), "exception" only with
// "exception"; "mirrored": holding and input registers gave the same values.
BOARDSCAN_API std::string json_map_report(const MapReport& report);
// Several buses' maps as one JSON array, as json_report's.
BOARDSCAN_API std::string json_map_report(const std::vector<std::optional<MapReport>>& reports);

}  // namespace boardscan
