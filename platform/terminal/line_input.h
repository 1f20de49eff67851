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
};

// Reads from a stream, standard input unless told otherwise.
class StreamLineInput final : public LineInput {
 public:
  StreamLineInput();
  explicit StreamLineInput(std::istream& in);
  std::optional<std::string> read_line() override;

 private:
  std::istream& in_;
};

}  // namespace boardscan
