#include "platform/terminal/terminal_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace boardscan {

namespace {
int descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::input: return STDIN_FILENO;
    case StandardStream::output: return STDOUT_FILENO;
    case StandardStream::error: break;
  }
  return STDERR_FILENO;
}
}  // namespace

bool is_terminal(StandardStream stream) { return isatty(descriptor(stream)) == 1; }

// POSIX terminals understand ANSI colour codes as they are, except the one
// that calls itself dumb.
bool enable_terminal_colours(StandardStream stream) {
  const char* term = std::getenv("TERM");
  return is_terminal(stream) && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace boardscan
