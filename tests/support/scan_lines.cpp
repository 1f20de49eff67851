/*
 * Builds the plain, uncoloured lines a scan should print, one string per screen line, so that a
 * test can put a whole expected screen together from single lines and blocks.
 */
#include "support/scan_lines.h"

#include <cstdio>

namespace boardscan::testing {

std::string silent_line(int address, const std::string& description) {
  return "No boards at MODBUS address: " + std::to_string(address) + " " + description;
}

std::vector<std::string> found_block(int address, const std::vector<std::uint16_t>& values,
                                     const std::vector<std::string>& board_lines) {
  // Each name is padded to 17 characters, as wide as the dashes under Name.
  static const char* const names[] = {"Detected boards  ", "First board data ", "Second board data",
                                      "Third board data ", "Fourth board data"};
  std::vector<std::string> lines = {"", "Boards found at MODBUS address: " + std::to_string(address)};
  lines.push_back("Address        Name               Value");
  lines.push_back("-------------  -----------------  -----");
  // Needs at least five values; further ones are ignored.
  for (std::size_t i = 0; i < 5; ++i) {
    char cell[32];
    // Index 3 gives "0003 (0x0003)", 13 characters like the dashes under Address.
    std::snprintf(cell, sizeof cell, "%04zu (0x%04zX)", i, i);
    lines.push_back(std::string(cell) + "  " + names[i] + "  " + std::to_string(values[i]));
  }
  lines.insert(lines.end(), board_lines.begin(), board_lines.end());
  return lines;
}

std::vector<std::string> silent_lines(int from, int to) {
  std::vector<std::string> lines;
  // Both ends count: 4 to 6 gives three lines.
  for (int address = from; address <= to; ++address) lines.push_back(silent_line(address));
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace boardscan::testing
