#pragma once
// Turns headers and rows into an aligned text table.

#include <string>
#include <vector>

namespace boardscan {

class TableRenderer {
 public:
  virtual ~TableRenderer() = default;
  // The table as text without a final line break: the header row, then the
  // rows in order, in aligned columns. Cells may start with colour codes.
  virtual std::string render(const std::vector<std::string>& headers,
                             const std::vector<std::vector<std::string>>& rows) = 0;
};

}  // namespace boardscan
