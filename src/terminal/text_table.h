#pragma once
// Headers and rows as an aligned text table.

#include <string_view>
#include <vector>

#include <boardscan/colour_console.h>

namespace boardscan {

// The table's lines: the header row, a rule line of dashes, then the rows.
// Columns are two blanks apart and as wide as their widest cell on screen.
// Each line comes as pieces: the cells in their own colours, the padding in
// the default colour, the dashes in the colour of the headers above them. No
// line ends in blanks.
std::vector<std::vector<Cell>> render_table(const std::vector<Cell>& headers,
                                            const std::vector<std::vector<Cell>>& rows);

// How many character cells the text takes on screen: a UTF-8 sequence takes
// one.
std::size_t visible_width(std::string_view text);

}  // namespace boardscan
