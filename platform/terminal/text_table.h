#pragma once

#include <string_view>

#include "platform/terminal/table_renderer.h"

namespace boardscan {

// Header row, a rule line of dashes, then the rows; columns two blanks apart,
// their widths measured on what the terminal shows.
class TextTableRenderer final : public TableRenderer {
 public:
  std::string render(const std::vector<std::string>& headers,
                     const std::vector<std::vector<std::string>>& rows) override;
};

// How many character cells the text takes on screen: colour codes take none,
// and a UTF-8 sequence takes one.
std::size_t visible_width(std::string_view text);

}  // namespace boardscan
