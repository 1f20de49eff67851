/*
 * Turns enumeration values into the fixed words used in reports. Each function returns a string
 * literal, so callers never get null and have nothing to free. Most are switches without a
 * default, which lets a compiler warn when a new enumerator is not handled, and the return after
 * the switch covers whatever falls through.
 */
#include "scan/report_names.h"

namespace boardscan {

const char* parity_name(Parity parity) {
  switch (parity) {
    case Parity::even: return "even";
    case Parity::odd: return "odd";
    case Parity::none: break;
  }
  return "none";
}

const char* reason_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::no_answer: return "no_answer";
    case FailureKind::exception: return "exception";
    case FailureKind::garbled: return "garbled";
    case FailureKind::broke_off: return "broke_off";
    case FailureKind::wrong_count: return "wrong_count";
    case FailureKind::late_answer: return "late_answer";
    case FailureKind::other_traffic: return "other_traffic";
    case FailureKind::port: return "port";
    case FailureKind::unknown: break;
  }
  return "unknown";
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. No switch guards it: a new FailureKind has to be added here by hand as well as in
// reason_name.
const std::vector<FailureKind>& failure_kinds() {
  static const std::vector<FailureKind> all = {
      FailureKind::no_answer,   FailureKind::exception,     FailureKind::garbled,
      FailureKind::broke_off,   FailureKind::wrong_count,   FailureKind::late_answer,
      FailureKind::other_traffic, FailureKind::port,        FailureKind::unknown};
  return all;
}

const char* scope_name(FaultScope scope) {
  switch (scope) {
    case FaultScope::node: return "node";
    case FaultScope::line: return "line";
    case FaultScope::none: break;
  }
  return "none";
}

// Any kind other than analog_input is reported as output.
const char* board_kind_name(BoardKind kind) { return kind == BoardKind::analog_input ? "input" : "output"; }

const char* identification_kind_name(IdentificationKind kind) {
  switch (kind) {
    case IdentificationKind::objects: return "objects";
    case IdentificationKind::server_id: return "server_id";
    case IdentificationKind::none: return "none";
    case IdentificationKind::failed: return "failed";
  }
  return "none";
}

const char* listening_outcome_name(SettingOutcome outcome) {
  switch (outcome) {
    // Two outcomes share one word, so the outcome cannot be recovered from the name.
    case SettingOutcome::answered:
    case SettingOutcome::heard_other_traffic: return "frames";
    case SettingOutcome::heard_garbage: return "garbage";
    case SettingOutcome::refused: return "refused";
    case SettingOutcome::silent: break;
  }
  return "silent";
}

}  // namespace boardscan
