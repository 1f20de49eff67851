#include "platform/serial/serial_device.h"

#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace boardscan {

int last_failure_number() { return errno; }

std::string native_device_name(const std::string& device) { return device; }

// Two locks, as serial programs on POSIX systems take them: an advisory lock
// that other programs check (and that holds for root too), and TIOCEXCL,
// which makes the kernel refuse further opens by ordinary users. libmodbus's
// O_EXCL does neither for a tty. A device that refuses TIOCEXCL is still
// usable, so that refusal is ignored.
int claim_port(modbus_t* context) {
  const int fd = modbus_get_socket(context);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EBUSY;
  ioctl(fd, TIOCEXCL);
  return 0;
}

void release_port(modbus_t* context) {
  const int fd = modbus_get_socket(context);
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
}

}  // namespace boardscan
