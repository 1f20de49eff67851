#include "terminal/stream_line_input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <boardscan/failures.h>
#include "terminal/terminal_setup.h"

namespace boardscan {

StreamLineInput::StreamLineInput() : in_(std::cin), standard_input_(true) {}

StreamLineInput::StreamLineInput(std::istream& in) : in_(in), standard_input_(false) {}

std::optional<std::string> StreamLineInput::read_line() {
  std::string line;
  errno = 0;
  if (std::getline(in_, line)) return line;
  const int error = errno;
  // Standard input reads through C stdio, which keeps a read error (a
  // directory, an unplugged terminal) to itself: the stream only sees an end.
  const bool failed = in_.bad() || (standard_input_ && std::ferror(stdin) != 0);
  if (!failed) return std::nullopt;
  std::string reason = error != 0 ? std::generic_category().message(error) : "read error";
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  throw CommunicationFailure("cannot read standard input: " + reason);
}

bool StreamLineInput::shows_typing() const { return standard_input_ && is_terminal(StandardStream::input); }

}  // namespace boardscan
