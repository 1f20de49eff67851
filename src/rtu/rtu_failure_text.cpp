#include "rtu/rtu_failure_text.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace boardscan {

namespace {

using rtu::Frame;
using rtu::FrameRole;

std::set<int> addresses_of(const std::vector<Frame>& frames, FrameRole role) {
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

}  // namespace

std::string exception_answer(int exception_code) {
  std::string name;
  switch (exception_code) {
    case 1: name = "illegal function"; break;
    case 2: name = "illegal data address"; break;
    case 3: name = "illegal data value"; break;
    case 4: name = "slave device failure"; break;
    case 5: name = "acknowledge"; break;
    case 6: name = "slave device busy"; break;
    case 8: name = "memory parity error"; break;
    case 10: name = "gateway path unavailable"; break;
    case 11: name = "gateway target device failed to respond"; break;
    default: name = "unknown exception"; break;
  }
  return "node refused the request: exception " + std::to_string(exception_code) + ", " + name;
}

std::string line_text(const LineSettings& settings) {
  const char* parity = settings.parity == Parity::none ? "no" : settings.parity == Parity::even ? "even" : "odd";
  return std::to_string(settings.baud) + " baud, " + std::to_string(settings.data_bits) + " data bits, " + parity +
         " parity, " + std::to_string(settings.stop_bits) + (settings.stop_bits == 1 ? " stop bit" : " stop bits");
}

// The asked slave's own trouble comes first; then what else was on the line,
// so that a node that answers late, or another master, is not taken for a
// fault of the address asked.
std::string silence_description(const std::vector<Frame>& frames, std::chrono::microseconds response_timeout) {
  if (any_of_role(frames, FrameRole::broken_off)) return "answer broke off mid-frame: check the wiring and termination";
  if (any_of_role(frames, FrameRole::garbled)) {
    return "garbled answer (CRC error): check the baud rate, wiring and termination";
  }
  const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(response_timeout).count();
  std::string text = "no answer within " + std::to_string(timeout_ms) + " ms";
  if (const auto late = addresses_of(frames, FrameRole::late_answer); !late.empty()) {
    text += std::string(late.size() == 1 ? "; late answer from " : "; late answers from ") + addresses_text(late) +
            (late.size() == 1 ? ": it answers" : ": they answer") + ", but after the time-out";
  }
  std::set<int> functions;  // the asked slave answered these instead
  for (const Frame& frame : frames) {
    if (frame.role == FrameRole::other_function && frame.bytes.size() > 1) functions.insert(frame.bytes[1] & 0x7f);
  }
  if (!functions.empty()) {
    std::string list;
    for (const int function : functions) list += (list.empty() ? "" : ", ") + std::to_string(function);
    text += functions.size() == 1 ? "; heard its answer to function " + list + " instead"
                                  : "; heard its answers to functions " + list + " instead";
  }
  if (auto asked = addresses_of(frames, FrameRole::other_master); !asked.empty()) {
    const bool broadcast = asked.erase(0) != 0;
    std::string heard = asked.empty() ? "" : "its requests to " + addresses_text(asked);
    if (broadcast) heard += heard.empty() ? "a broadcast" : " and a broadcast";
    text += "; another master is on the line (heard " + heard + ")";
  }
  if (const auto others = addresses_of(frames, FrameRole::other_slave); !others.empty()) {
    text += "; heard frames from " + addresses_text(others) + " instead";
  }
  return text;
}

}  // namespace boardscan
