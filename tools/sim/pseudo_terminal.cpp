/*
 * Opens a pseudo-terminal pair, puts it in raw mode and keeps both descriptors until hang_up() or
 * the destructor closes them.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace boardscan::sim {

namespace {
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

PseudoTerminal::PseudoTerminal() {
  bus_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (bus_fd_ < 0) fail("posix_openpt");
  if (grantpt(bus_fd_) != 0 || unlockpt(bus_fd_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(bus_fd_, name, sizeof name) != 0) fail("ptsname_r");
  device_name_ = name;
  port_fd_ = open(name, O_RDWR | O_NOCTTY);
  if (port_fd_ < 0) fail("open pseudo-terminal");
  termios settings{};
  if (tcgetattr(port_fd_, &settings) != 0) fail("tcgetattr");
  // A new terminal echoes input and edits lines; raw mode passes binary frames through unchanged.
  cfmakeraw(&settings);
  if (tcsetattr(port_fd_, TCSANOW, &settings) != 0) fail("tcsetattr");
}

PseudoTerminal::~PseudoTerminal() { hang_up(); }

void PseudoTerminal::hang_up() {
  if (port_fd_ >= 0) close(port_fd_);
  if (bus_fd_ >= 0) close(bus_fd_);
  // -1 marks both ends closed, so the destructor closes nothing again after an explicit hang_up().
  port_fd_ = bus_fd_ = -1;
}

}  // namespace boardscan::sim
