// Preloaded (LD_PRELOAD) into boardscan by a test: after every read of a
// terminal that found nothing waiting, the program is held up for
// BOARDSCAN_HELD_UP_US microseconds (default 40000) before it goes on, as a
// loaded computer may take the processor away at that very moment. Bytes
// that come meanwhile wait in the port; a program that took the look for a
// proof of silence until after it woke would see a pause the line never had.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

long held_up_us() {
  const char* text = std::getenv("BOARDSCAN_HELD_UP_US");
  return text != nullptr ? std::strtol(text, nullptr, 10) : 40000;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
  const ssize_t result = real(fd, buffer, count);
  if (result < 0 && errno == EAGAIN && isatty(fd) != 0) {
    const long us = held_up_us();
    const timespec hold{us / 1000000, (us % 1000000) * 1000};
    (void)nanosleep(&hold, nullptr);
    errno = EAGAIN;
  }
  return result;
}
