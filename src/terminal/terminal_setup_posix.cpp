#include "terminal/terminal_setup.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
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
  const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): read once, at start-up
  return is_terminal(stream) && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

std::optional<int> terminal_width(StandardStream stream) {
  winsize size{};
  if (ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool is_closed(StandardStream stream) { return fcntl(descriptor(stream), F_GETFD) == -1 && errno == EBADF; }

void ensure_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace boardscan
