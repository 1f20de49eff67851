#pragma once
// What went wrong on the line or with the port, as data, and the one place
// where it becomes the plain description a technician reads: the same on
// every operating system, each saying what can be checked.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/line_settings.h>
#include "rtu/rtu_frames.h"
#include "serial/port_failure_text.h"

namespace boardscan {

// The link's verdict on an exchange that gave no registers, or on the port.
// Only the details of its kind are filled in.
struct LinkVerdict {
  FailureKind kind = FailureKind::no_answer;
  int exception_code = 0;                      // exception
  int byte_count = 0;                          // wrong_count: the answer's byte count
  int registers_asked = 0;                     // wrong_count
  std::chrono::microseconds response_timeout{};  // no_answer, late_answer, other_traffic
  std::set<int> late_from;                     // slaves heard answering after the time-out
  std::set<int> functions_instead;             // the asked slave answered these functions instead
  std::set<int> other_master_asked;            // another master's requests; 0 for a broadcast
  std::set<int> other_slaves;                  // frames heard from these slaves instead
  PortTrouble port;                            // port (described by describe_port)
};

// What the line carried when `slave` gave no usable answer in time. The
// asked slave's own trouble counts first (a broken-off or garbled answer);
// then its own late answer; then other traffic. Late answers of other
// slaves are named, but are their own failure, not this one's.
LinkVerdict silence_verdict(const std::vector<rtu::Frame>& frames, int slave,
                            std::chrono::microseconds response_timeout);

// The description on screen, in the JSON report and in the trace.
std::string describe(const LinkVerdict& verdict);

}  // namespace boardscan
