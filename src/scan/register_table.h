#pragma once
// A run of consecutive registers as a coloured table: number, name, value.

#include <cstdint>
#include <string>
#include <vector>

#include <boardscan/platform.h>

namespace boardscan {

// Prints a table of registers register_address .. register_address +
// register_count - 1 named by `labels` (each shown in its own colour), with
// `registers` as their values, followed by a line break. There are as many
// rows as the shorter of the register run and the labels. Throws
// InvalidValueFailure when there are fewer values than rows.
void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, ColourConsole& console);
void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers, Platform& platform);

}  // namespace boardscan
