#pragma once
// Expected screen lines of a scan, as the technician reads them.

#include <cstdint>
#include <string>
#include <vector>

namespace boardscan::testing {

// What a silent address says with the bus tests' time-out.
inline const std::string no_answer = "no answer within 60 ms";

std::string silent_line(int address, const std::string& description = no_answer);

// The silent lines of addresses `from` to `to`.
std::vector<std::string> silent_lines(int from, int to);

// The empty line, the found line, the register table and the board lines of
// a node that answered with these five values.
std::vector<std::string> found_block(int address, const std::vector<std::uint16_t>& values,
                                     const std::vector<std::string>& board_lines);

// Lines of one part of a scan followed by those of the next.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace boardscan::testing
