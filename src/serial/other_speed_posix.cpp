/*
 * Reads and changes the line through the termios2 ioctls on Linux; elsewhere the same functions
 * report failure or do nothing. A change starts from the settings the kernel holds now, so what it
 * does not touch stays. A new speed is then read back through port_speed, because the driver may
 * have taken another.
 */
#include "serial/other_speed.h"

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace boardscan {

#ifdef __linux__

static_assert(sizeof(termios2) <= sizeof(SavedLine::bytes), "a saved line holds a termios2");

bool save_line(int fd, SavedLine& line) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  std::memcpy(line.bytes, &settings, sizeof settings);
  line.saved = true;
  return true;
}

void restore_line(int fd, const SavedLine& line) {
  if (!line.saved) return;
  termios2 settings{};
  std::memcpy(&settings, line.bytes, sizeof settings);
  (void)ioctl(fd, TCSETS2, &settings);
}

int set_other_speed(int fd, int baud) {
  if (baud <= 0) return EINVAL;
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno == ENOTTY ? EINVAL : errno;
  // BOTHER is one value of the CBAUD field, so old speed bits left in either direction would make
  // it name another speed.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &settings) != 0) return errno == ENOTTY ? EINVAL : errno;
  const long long taken = port_speed(fd);
  const long long wanted = baud;
  const long long off = taken > wanted ? taken - wanted : wanted - taken;
  // At 250000 baud a reading of 245000 passes (5000 * 100 equals 250000 * 2), 244999 does not.
  return taken > 0 && off * 100 <= wanted * 2 ? 0 : EINVAL;
}

int port_speed(int fd) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return static_cast<int>(settings.c_ospeed);
}

#else

bool save_line(int, SavedLine&) { return false; }
void restore_line(int, const SavedLine&) {}
int set_other_speed(int, int) { return EINVAL; }
int port_speed(int) { return 0; }

#endif

}  // namespace boardscan
