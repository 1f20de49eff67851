#pragma once
// The documents of --json and --csv, made from the modes' reports: one
// port's, or one of every bus's (a JSON array, one CSV table).

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/modes.h"

namespace boardscan {

// One port's document: its JSON report, or its CSV table (a row per address,
// after the port and its line settings). `identified`: the scan asked who
// the nodes are (the CSV table's identification columns).
std::string document_text(OutputFormat format, const Report& report, bool identified);

// Every bus's in one document, in the order given: a JSON array of the
// single-port documents, null for a bus that gave none; one CSV table of
// every bus's rows.
std::string document_text(OutputFormat format, const std::vector<std::optional<Report>>& reports, bool identified);

}  // namespace boardscan
