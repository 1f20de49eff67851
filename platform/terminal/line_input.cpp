/*
 * Reads lines from a stream held by reference, so a stream passed in must outlive the reader.
 */
#include "platform/terminal/line_input.h"

#include <iostream>

#include "platform/failures.h"

namespace boardscan {

StreamLineInput::StreamLineInput() : in_(std::cin) {}

StreamLineInput::StreamLineInput(std::istream& in) : in_(in) {}

std::optional<std::string> StreamLineInput::read_line() {
  std::string line;
  if (std::getline(in_, line)) return line;
  // Reaching the end of input does not set badbit, so a normal end gives none instead of throwing.
  if (in_.bad()) throw CommunicationFailure("cannot read from the keyboard");
  return std::nullopt;
}

}  // namespace boardscan
