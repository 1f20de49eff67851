#pragma once
// Where --expect may read its plan from: a regular file of bounded size,
// never a directory, a device (the scanned port among them), a pipe or a
// socket, none of which is opened: a pipe without a writer would be waited
// on, a device such as /dev/zero never ends, and opening a serial port
// already changes its modem lines. One implementation per operating system.

#include <cstddef>
#include <string>

namespace boardscan {

// The text of a plan file, or why there is none.
struct PlanText {
  std::string text;
  // Why the file is not read, as a phrase ("no such file", "a pipe, not a
  // report"); empty when `text` holds the whole file.
  std::string refusal;
};

// The largest plan read: 1 MiB. A report of all 247 addresses, each node
// with four boards, is about 110 KB as --json writes it, and its
// differences from another plan add about as much again.
constexpr std::size_t largest_plan_bytes = std::size_t{1} << 20;

// Reads all of `path` when it is a regular file of at most
// largest_plan_bytes; refused as "larger than 1 MiB, too large for a report"
// otherwise.
PlanText read_plan_text(const std::string& path);

}  // namespace boardscan
