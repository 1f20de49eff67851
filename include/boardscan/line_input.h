#pragma once
// Lines typed by the user.

#include <iosfwd>
#include <optional>
#include <string>

namespace boardscan {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line without its line break; none when the input has ended.
  // Throws CommunicationFailure when the input cannot be read.
  virtual std::optional<std::string> read_line() = 0;
  // Whether the line was typed at a terminal, which shows it with its line
  // break. When it was not (a pipe, a file), a prompt's line stays open
  // unless the program ends it.
  virtual bool shows_typing() const { return true; }
};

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
