#include "app/plan_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace boardscan {

namespace {

PlanText refused(std::string why) { return {{}, std::move(why)}; }

// What a file that is not a regular one is, for the refusal.
PlanText refused_kind(const struct stat& file) {
  if (S_ISDIR(file.st_mode)) return refused("a directory, not a report");
  if (S_ISFIFO(file.st_mode)) return refused("a pipe, not a report");
  if (S_ISSOCK(file.st_mode)) return refused("a socket, not a report");
  return refused("a device, not a report");
}

PlanText too_large() { return refused("larger than 1 MiB, too large for a report"); }

}  // namespace

PlanText read_plan_text(const std::string& path) {
  // Looked at before anything is opened: only a regular file is.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return refused(errno == ENOENT ? "no such file" : "cannot be read");
  if (!S_ISREG(named.st_mode)) return refused_kind(named);
  if (static_cast<unsigned long long>(named.st_size) > largest_plan_bytes) return too_large();

  // Should the name lead elsewhere by now, O_NONBLOCK keeps a pipe from being
  // waited on, and the descriptor's own file is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refused(errno == ENOENT ? "no such file" : "cannot be read");
  PlanText plan;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    plan = refused("cannot be read");
  } else if (!S_ISREG(opened.st_mode)) {
    plan = refused_kind(opened);
  } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    plan = refused("it changed while it was opened");
  } else {
    // One byte more than the limit tells a file that grew too large.
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        plan = refused("cannot be read");
        break;
      }
      if (got == 0) break;
      plan.text.append(buffer, static_cast<std::size_t>(got));
      if (plan.text.size() > largest_plan_bytes) {
        plan = too_large();
        break;
      }
    }
  }
  ::close(fd);
  return plan;
}

}  // namespace boardscan
