#pragma once
// boardscan's command line: none for a scan, --help or --version to ask.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace boardscan {

// Answers --help and --version, and refuses anything else with the usage.
// Returns the exit status when the program should end here, none when it
// should scan (no arguments).
std::optional<int> answer_command_line(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace boardscan
