#pragma once
// The names the reports for programs (JSON and CSV) give the values of a scan.

#include <boardscan/failures.h>
#include <boardscan/line_settings.h>
#include <boardscan/boards.h>
#include <boardscan/bus_health.h>
#include <boardscan/device_identification.h>
#include <boardscan/line_detection.h>

#include <vector>

namespace boardscan {

// "none", "even" or "odd"
const char* parity_name(Parity parity);

// The FailureKind's name: no_answer, exception, garbled, broke_off,
// wrong_count, late_answer, other_traffic, port or unknown.
const char* reason_name(FailureKind kind);

// Every FailureKind, in the order the reports list them: no_answer,
// exception, garbled, broke_off, wrong_count, late_answer, other_traffic,
// port, unknown.
const std::vector<FailureKind>& failure_kinds();

// "none", "node" or "line"
const char* scope_name(FaultScope scope);

// "input" or "output"
const char* board_kind_name(BoardKind kind);

// "objects", "server_id", "none" or "failed"
const char* identification_kind_name(IdentificationKind kind);

// What listening at a setting heard: "frames", "garbage", "silent" or
// "refused".
const char* listening_outcome_name(SettingOutcome outcome);

}  // namespace boardscan
