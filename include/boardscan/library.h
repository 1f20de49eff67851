#pragma once
// The library itself: its version.

namespace boardscan {

// The version of the boardscan library in use, "0.1.0": what a program
// built on it names in its reports (ScanReport::tool_version) and traces.
const char* library_version();

}  // namespace boardscan
