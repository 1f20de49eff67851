#pragma once
// Lines typed at standard input, or read from a stream.

#include <iosfwd>

#include <boardscan/platform.h>

namespace boardscan {

// Reads from a stream: standard input, or a stream given, which is no
// terminal.
class StreamLineInput final : public LineInput {
 public:
  StreamLineInput();
  explicit StreamLineInput(std::istream& in);
  std::optional<std::string> read_line() override;
  bool shows_typing() const override;

 private:
  std::istream& in_;
  bool standard_input_;
};

}  // namespace boardscan
