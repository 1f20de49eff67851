// A UART driver's double for boardscan started by a test, preloaded
// (LD_PRELOAD) in front of a pseudo-terminal, which has neither an RS485
// mode nor a limit to its speed:
//   BOARDSCAN_DOUBLE_RS485=DEVICE     DEVICE has an RS485 mode, found as
//                                     RTS after send with delays of 2 and
//                                     3 ms (a driver's own settings)
//   BOARDSCAN_DOUBLE_TOP_SPEED=BAUD   a speed set by its number above BAUD is
//                                     kept as BAUD, as a UART whose clock
//                                     divides no faster does
//   BOARDSCAN_DOUBLE_LOG=FILE         each RS485 call on DEVICE, and each write
//                                     to it with the mode in force then, one
//                                     line each:
//                                       get flags=0x4 before=2 after=3
//                                       set flags=0x3 before=2 after=3
//                                       write enabled 8
// Only calls that are safe in a signal handler: boardscan's own handler
// puts the mode back through it.

#include <asm/termbits.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);
using WriteCall = ssize_t (*)(int, const void*, size_t);

// The mode as the driver holds it; found as the double's driver has it.
serial_rs485 mode = [] {
  serial_rs485 found{};
  found.flags = SER_RS485_RTS_AFTER_SEND;
  found.delay_rts_before_send = 2;
  found.delay_rts_after_send = 3;
  return found;
}();

IoctlCall real_ioctl() { return reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl")); }
WriteCall real_write() { return reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write")); }

bool is_device(int fd) {
  const char* device = getenv("BOARDSCAN_DOUBLE_RS485");
  if (device == nullptr || fd < 0) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return strcmp(path, device) == 0;
}

void log_line(const char* text) {
  const char* file = getenv("BOARDSCAN_DOUBLE_LOG");
  if (file == nullptr) return;
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)real_write()(fd, text, strlen(text));
  close(fd);
}

void log_mode(const char* what, const serial_rs485& rs485) {
  char line[128];
  snprintf(line, sizeof line, "%s flags=0x%x before=%u after=%u\n", what, rs485.flags, rs485.delay_rts_before_send,
           rs485.delay_rts_after_send);
  log_line(line);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if ((request == TIOCGRS485 || request == TIOCSRS485) && is_device(fd)) {
    auto* rs485 = static_cast<serial_rs485*>(argument);
    if (request == TIOCGRS485) {
      *rs485 = mode;
      log_mode("get", mode);
    } else {
      mode = *rs485;
      log_mode("set", mode);
    }
    return 0;
  }
  if (request == TCSETS2) {
    const char* top = getenv("BOARDSCAN_DOUBLE_TOP_SPEED");
    const auto* wanted = static_cast<const termios2*>(argument);
    if (top != nullptr && (wanted->c_cflag & CBAUD) == BOTHER && wanted->c_ospeed > strtoul(top, nullptr, 10)) {
      termios2 kept = *wanted;
      kept.c_ospeed = kept.c_ispeed = static_cast<speed_t>(strtoul(top, nullptr, 10));
      return real_ioctl()(fd, request, &kept);
    }
  }
  return real_ioctl()(fd, request, argument);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  if (is_device(fd)) {
    char line[64];
    snprintf(line, sizeof line, "write %s %zu\n", (mode.flags & SER_RS485_ENABLED) != 0 ? "enabled" : "disabled",
             count);
    log_line(line);
  }
  return real_write()(fd, bytes, count);
}
