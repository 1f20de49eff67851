/*
 * Lays out a table in two passes: the first finds the widest visible cell of each column, header
 * included, and the second pads cells to those widths. Widths count what shows on screen, so cells
 * that carry colour codes still line up. The headers fix the number of columns.
 */
#include "platform/terminal/text_table.h"

#include <algorithm>

namespace boardscan {

namespace {
constexpr std::string_view column_gap = "  ";

void append_row(std::string& out, const std::vector<std::string>& cells,
                const std::vector<std::size_t>& widths) {
  for (std::size_t column = 0; column < widths.size(); ++column) {
    const std::string empty;
    // A row shorter than the headers gets blank cells; cells beyond the last header are dropped.
    const std::string& cell = column < cells.size() ? cells[column] : empty;
    out += cell;
    // No padding after the last column: lines carry no trailing blanks.
    if (column + 1 < widths.size()) {
      // The unsigned subtraction cannot wrap, because widths holds the maximum over these same
      // cells.
      out.append(widths[column] - visible_width(cell), ' ');
      out += column_gap;
    }
  }
}
}  // namespace

std::size_t visible_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      // A control sequence ends at its first byte in 0x40..0x7E.
      i += 2;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) < 0x40 ||
                                 static_cast<unsigned char>(text[i]) > 0x7e)) {
        ++i;
      }
      // Here i stands on the final byte and the loop's ++i steps past it, so ESC [ 3 1 m adds 0;
      // an unfinished sequence swallows the rest of the text.
      continue;
    }
    if ((byte & 0xc0) != 0x80) ++width;  // continuation bytes share their lead's cell
  }
  return width;
}

std::string TextTableRenderer::render(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size(), 0);
  for (std::size_t column = 0; column < headers.size(); ++column) {
    widths[column] = visible_width(headers[column]);
    for (const auto& row : rows) {
      if (column < row.size()) widths[column] = std::max(widths[column], visible_width(row[column]));
    }
  }

  std::string out;
  append_row(out, headers, widths);
  out += '\n';
  for (std::size_t column = 0; column < widths.size(); ++column) {
    if (column > 0) out += column_gap;
    out.append(widths[column], '-');
  }
  for (const auto& row : rows) {
    out += '\n';
    append_row(out, row, widths);
  }
  return out;
}

}  // namespace boardscan
