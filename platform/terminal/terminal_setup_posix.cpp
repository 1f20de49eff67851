#include "platform/terminal/terminal_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace boardscan {

// POSIX terminals understand ANSI colour codes as they are.
bool enable_terminal_colours() { return true; }

void ensure_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace boardscan
