/*
 * Builds one row per register from its number, label and value, and writes the rendered table to
 * the console line by line. The Platform overload only passes on its console.
 */
#include <boardscan/console_operations.h>

#include <algorithm>
#include <cstdio>

#include <boardscan/failures.h>
#include "terminal/text_table.h"

namespace boardscan {

namespace {

// 10 -> "0010 (0x000A)"; wider numbers are written in full.
std::string address_text(std::uint64_t register_number) {
  // The longest 64-bit number needs 20 decimal and 16 hexadecimal digits, 42 characters with the
  // punctuation and the ending null.
  char text[48];
  (void)std::snprintf(text, sizeof text, "%04llu (0x%04llX)", static_cast<unsigned long long>(register_number),
                      static_cast<unsigned long long>(register_number));
  return text;
}

}  // namespace

void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, ColourConsole& console) {
  const std::size_t row_count = std::min<std::size_t>(register_count, labels.size());
  // Checked before anything is written, so a failure leaves no partial table. For 5 registers and
  // 4 labels there are 4 rows: 3 values throw, while a fifth value is ignored.
  if (registers.size() < row_count) {
    throw InvalidValueFailure("register table: " + std::to_string(registers.size()) + " values for " +
                              std::to_string(row_count) + " rows");
  }

  const std::vector<Cell> headers = {{Colour::cyan, "Address"}, {Colour::cyan, "Name"}, {Colour::cyan, "Value"}};
  std::vector<std::vector<Cell>> rows;
  rows.reserve(row_count);
  for (std::size_t i = 0; i < row_count; ++i) {
    // Added in 64 bits, so the row after 4294967295 shows 4294967296 instead of wrapping to 0.
    rows.push_back({{Colour::green, address_text(std::uint64_t{register_address} + i)},
                    labels[i],
                    {Colour::green, std::to_string(registers[i])}});
  }
  for (const auto& line : render_table(headers, rows)) console.write_line(line);
  console.flush();
}

void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, Platform& platform) {
  print_table(register_address, register_count, labels, registers, platform.console);
}

}  // namespace boardscan
