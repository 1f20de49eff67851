/*
 * Judges the frames heard when an exchange got no usable answer, and puts verdicts into words.
 * silence_verdict goes by the roles the frames already carry and fills in a LinkVerdict; describe
 * picks the text for a verdict of whatever kind, and leaves the kinds without a text of their own
 * to silence_text. The verdict is all that passes between them, so a detail not recorded there
 * cannot reach the text.
 */
#include "rtu/rtu_failure_text.h"

#include <algorithm>

#include "modbus/pdu.h"
#include "serial/port_failure_text.h"

namespace boardscan {

namespace {

using rtu::Frame;
using rtu::FrameRole;

std::set<int> addresses_of(const std::vector<Frame>& frames, FrameRole role) {
  // A set names a slave heard several times only once, and lists the addresses in rising order.
  std::set<int> addresses;
  for (const Frame& frame : frames) {
    if (frame.role == role) addresses.insert(frame.address());
  }
  return addresses;
}

bool any_of_role(const std::vector<Frame>& frames, FrameRole role) {
  return std::any_of(frames.begin(), frames.end(), [&](const Frame& frame) { return frame.role == role; });
}

// "address 4" or "addresses 4, 9"
std::string addresses_text(const std::set<int>& addresses) {
  std::string text = addresses.size() == 1 ? "address " : "addresses ";
  bool first = true;
  for (const int address : addresses) {
    text += (first ? "" : ", ") + std::to_string(address);
    first = false;
  }
  return text;
}

// No answer in time, then what else was on the line, so that a node that
// answers late, or another master, is not taken for a fault of the address
// asked.
std::string silence_text(const LinkVerdict& verdict) {
  // The cast drops fractions: 1500 microseconds read as 1 ms.
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(verdict.response_timeout).count();
  std::string text = "no answer within " + std::to_string(timeout_ms) + " ms";
  if (const auto& late = verdict.late_from; !late.empty()) {
    text += std::string(late.size() == 1 ? "; late answer from " : "; late answers from ") + addresses_text(late) +
            (late.size() == 1 ? ": it answers" : ": they answer") + ", but after the time-out";
  }
  if (const auto& functions = verdict.functions_instead; !functions.empty()) {
    std::string list;
    for (const int function : functions) list += (list.empty() ? "" : ", ") + std::to_string(function);
    text += functions.size() == 1 ? "; heard its answer to function " + list + " instead"
                                  : "; heard its answers to functions " + list + " instead";
  }
  if (auto asked = verdict.other_master_asked; !asked.empty()) {
    // Address 0 is taken out of a copy, so the verdict stays whole. From 0 and 4 comes "its
    // requests to address 4 and a broadcast", from 0 alone "a broadcast".
    const bool broadcast = asked.erase(0) != 0;
    std::string heard = asked.empty() ? "" : "its requests to " + addresses_text(asked);
    if (broadcast) heard += heard.empty() ? "a broadcast" : " and a broadcast";
    text += "; another master is on the line (heard " + heard + ")";
  }
  if (const auto& others = verdict.other_slaves; !others.empty()) {
    text += "; heard frames from " + addresses_text(others) + " instead";
  }
  return text;
}

}  // namespace

LinkVerdict silence_verdict(const std::vector<Frame>& frames, int slave, std::chrono::microseconds response_timeout) {
  LinkVerdict verdict;
  // A broken-off frame outranks a garbled one when both were heard. Either returns before the
  // other details are gathered, as describe has a fixed text for both kinds.
  if (any_of_role(frames, FrameRole::broken_off)) {
    verdict.kind = FailureKind::broke_off;
    return verdict;
  }
  if (any_of_role(frames, FrameRole::garbled)) {
    verdict.kind = FailureKind::garbled;
    return verdict;
  }
  verdict.response_timeout = response_timeout;
  verdict.late_from = addresses_of(frames, FrameRole::late_answer);
  for (const Frame& frame : frames) {
    // A frame may be a single byte, so its size is checked before its function is read.
    if (frame.role == FrameRole::other_function && frame.bytes.size() > 1) {
      verdict.functions_instead.insert(modbus::function_of(frame.bytes[1]));
    }
  }
  verdict.other_master_asked = addresses_of(frames, FrameRole::other_master);
  verdict.other_slaves = addresses_of(frames, FrameRole::other_slave);
  // With slave 4 asked and only slave 9 late, the kind stays no_answer, yet the text names address
  // 9.
  if (verdict.late_from.count(slave) != 0) {
    verdict.kind = FailureKind::late_answer;
  } else if (!verdict.functions_instead.empty() || !verdict.other_master_asked.empty() ||
             !verdict.other_slaves.empty()) {
    verdict.kind = FailureKind::other_traffic;
  }
  return verdict;
}

std::string describe(const LinkVerdict& verdict) {
  switch (verdict.kind) {
    case FailureKind::exception: return modbus::exception_text(verdict.exception_code);
    case FailureKind::garbled: return "garbled answer (CRC error): check the baud rate, wiring and termination";
    case FailureKind::broke_off: return "answer broke off mid-frame: check the wiring and termination";
    case FailureKind::wrong_count: return modbus::count_text(verdict.byte_count, verdict.registers_asked);
    case FailureKind::port: return describe_port(verdict.port);
    // These share one text, which silence_text builds from the sets that are filled, not from the
    // kind.
    case FailureKind::unknown:
    case FailureKind::no_answer:
    case FailureKind::late_answer:
    case FailureKind::other_traffic: break;
  }
  return silence_text(verdict);
}

}  // namespace boardscan
