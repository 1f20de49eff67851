/*
 * Lays out cells as aligned lines in two passes: render_table first measures each column over the
 * headers and rows, then table_line pads every line to those widths. The headers fix the number of
 * columns: a shorter row counts as having empty cells, and cells beyond the last header are
 * dropped. Widths count characters, not bytes, so accented text lines up.
 */
#include "terminal/text_table.h"

#include <algorithm>

namespace boardscan {

namespace {
constexpr std::string_view column_gap = "  ";

std::vector<Cell> table_line(const std::vector<Cell>& cells, const std::vector<std::size_t>& widths) {
  std::vector<Cell> pieces;
  std::size_t last_text = 0;  // the pieces up to the last cell with text
  for (std::size_t column = 0; column < widths.size(); ++column) {
    const Cell empty{Colour::standard, {}};
    const Cell& cell = column < cells.size() ? cells[column] : empty;
    if (!cell.text.empty()) {
      pieces.push_back(cell);
      // For the cells "ab" and "" the count stays 1, so the padding pushed after "ab" is cut off
      // again.
      last_text = pieces.size();
    }
    // No padding after the last column: lines carry no trailing blanks.
    if (column + 1 < widths.size()) {
      // The subtraction cannot wrap below zero: the width is the largest over these same cells. At
      // width 5, "abc" gets 2 + 2 blanks.
      std::string padding(widths[column] - visible_width(cell.text), ' ');
      padding += column_gap;
      pieces.push_back({Colour::standard, std::move(padding)});
    }
  }
  // Nor padding before empty cells at the end.
  pieces.resize(last_text);
  return pieces;
}
}  // namespace

std::size_t visible_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    // "é" is the bytes C3 A9: only C3 counts, giving width 1.
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++width;  // continuation bytes share their lead's cell
  }
  return width;
}

std::vector<std::vector<Cell>> render_table(const std::vector<Cell>& headers,
                                            const std::vector<std::vector<Cell>>& rows) {
  std::vector<std::size_t> widths(headers.size(), 0);
  for (std::size_t column = 0; column < headers.size(); ++column) {
    widths[column] = visible_width(headers[column].text);
    for (const auto& row : rows) {
      if (column < row.size()) widths[column] = std::max(widths[column], visible_width(row[column].text));
    }
  }

  std::vector<std::vector<Cell>> lines;
  lines.reserve(2 + rows.size());
  lines.push_back(table_line(headers, widths));
  std::vector<Cell> rule;
  for (std::size_t column = 0; column < widths.size(); ++column) {
    if (column > 0) rule.push_back({Colour::standard, std::string(column_gap)});
    rule.push_back({headers[column].colour, std::string(widths[column], '-')});
  }
  lines.push_back(std::move(rule));
  for (const auto& row : rows) lines.push_back(table_line(row, widths));
  return lines;
}

}  // namespace boardscan
