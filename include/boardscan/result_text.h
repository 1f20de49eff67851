#pragma once
// A node's result as the technician reads it on the console.

#include <vector>

#include <boardscan/bus_health.h>
#include <boardscan/bus_listening.h>
#include <boardscan/colour_console.h>
#include <boardscan/installation_plan.h>
#include <boardscan/library.h>
#include <boardscan/register_map.h>
#include <boardscan/scan.h>

namespace boardscan {

// An answering node: an empty line, "Boards found at MODBUS address: N", the
// register table and one line per board; when the node was identified, a
// line per identification object ("VendorName: ACME"), or the server id,
// run indicator and the rest of Report Server ID's data, or why there is no
// identification. A silent address: one line with the reason.
BOARDSCAN_API void print_node_result(const NodeResult& result, ColourConsole& console);

// After an empty line, one line per address that differs from the expected
// installation (and one per identification object that differs), then one
// line that sums up: how many nodes were as expected,
// or at how many addresses the installation differs.
BOARDSCAN_API void print_differences(const std::vector<NodeDifference>& differences,
                                     const std::vector<ExpectedNode>& expected, ColourConsole& console);

// What listening to a line in use heard, one line each: the settings, how
// long it listened, each request heard, each address with its answers
// (least, median and most answer time), exceptions and faults, then the
// frames it could not place.
BOARDSCAN_API void print_listening(const BusListening& listening, ColourConsole& console);

// A listening's timing margins, after an empty line: "Timing margins:" with
// the silences timed and 3.5 characters at the line's settings, then a line
// per finding (its kind, what was heard and what to do), and a line saying
// how many silences the reads were too coarse to tell; "none found" on a
// clean line.
BOARDSCAN_API void print_margins(const BusListening& listening, ColourConsole& console);

// A scan's timing margins (the adapter's echo, ScanReport::margins): after
// an empty line "Timing margins:" and a line per finding; nothing without.
BOARDSCAN_API void print_scan_margins(const std::vector<TimingMargin>& margins, ColourConsole& console);

// Repeated scans: after an empty line, "Bus health after N passes", a table
// of the addresses heard (asked, answered, failures by kind, least, median,
// 99th percentile and most answer time, registers that changed; with
// retries, the passes answered on a later try), then the diagnosis in one
// line: "No fault found:", "Fault at a node:" or "Fault on the line:" and
// its text.
BOARDSCAN_API void print_health(const BusHealth& health, const Diagnosis& diagnosis, bool interrupted,
                                bool retries, ColourConsole& console);
// The diagnosis's line alone: "No fault found:" in green, or "Fault at a
// node:" or "Fault on the line:" in red, then its text.
BOARDSCAN_API void print_diagnosis(const Diagnosis& diagnosis, ColourConsole& console);

// A node's register map: per function its blocks ("0–99 (100)"), "none
// found", or refused (exception 1), the unknown ranges with their reason,
// and a note where holding and input registers give the same values.
BOARDSCAN_API void print_register_map(const RegisterMap& map, ColourConsole& console);

}  // namespace boardscan
