/*
 * Asks the Linux kernel through TCGETS2 for a port's output speed, giving 0 on failure or on other
 * systems.
 */
#include "kernel_speed.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace boardscan::sim {

int kernel_output_speed(int fd) {
#ifdef __linux__
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return static_cast<int>(settings.c_ospeed);
#else
  (void)fd;
  return 0;
#endif
}

}  // namespace boardscan::sim
