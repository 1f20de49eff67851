/*
 * Opens what a trace or capture is written to and wraps the descriptor in an object that owns and
 * closes it. A refusal throws, so the code after a check runs only when the check has passed. A
 * path is examined by stat before it is opened and again through the descriptor afterwards, and a
 * file is emptied only after both looks. A path that leads to standard output or error is not
 * opened at all: the target gets a duplicate of that stream.
 */
#include "app/trace_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace boardscan {

namespace {

// The same file: the same inode, or the same character device however many
// nodes lead to it.
bool same_file(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool same_file(const std::string& device, const struct stat& file) {
  struct stat status {};
  // A device that stat cannot reach counts as a different file.
  return stat(device.c_str(), &status) == 0 && same_file(status, file);
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

class DescriptorTarget final : public TraceTarget {
 public:
  DescriptorTarget(int fd, const struct stat& file) : fd_(fd), file_(file) {}
  ~DescriptorTarget() override { ::close(fd_); }
  DescriptorTarget(const DescriptorTarget&) = delete;
  DescriptorTarget& operator=(const DescriptorTarget&) = delete;

  int write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      // A signal came before any byte was written, so trying again neither loses nor repeats text.
      if (written < 0 && errno == EINTR) continue;
      // A result of 0 sets no errno and would keep the loop going without progress, so it is
      // reported as EIO.
      if (written <= 0) return written < 0 ? errno : EIO;
      // A pipe may take only part: of 100 bytes with 60 written, the next round offers the
      // remaining 40.
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
  }

  bool is(const std::string& device) const override { return same_file(device, file_); }
  bool on_terminal() const override { return isatty(fd_) == 1; }

 private:
  int fd_;
  // The identity taken at opening, so that is() does not depend on where the path leads later.
  struct stat file_;
};

}  // namespace

std::unique_ptr<TraceTarget> open_trace_target(const std::string& path, const std::string& standard_output_holds,
                                               const std::optional<std::string>& scanned_port,
                                               const std::optional<std::string>& plan, const std::string& kind) {
  // Looked at before anything is opened: opening a serial port or a
  // terminal already changes its modem lines.
  struct stat named {};
  const bool exists = stat(path.c_str(), &named) == 0;
  // ENOENT alone is let through: the file does not exist yet, and the open below creates it.
  if (!exists && errno != ENOENT) refuse_trace(path, system_text(errno), kind);
  if (exists) {
    if (scanned_port && same_file(*scanned_port, named)) refuse_trace(path, "it is the port being scanned", kind);
    if (plan && same_file(*plan, named)) refuse_trace(path, "it is the plan that --expect reads", kind);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat stream {};
      // This comes before the device check below, so standard output or error is accepted even
      // when it is a terminal. A closed stream fails fstat and is passed over.
      if (fstat(fd, &stream) != 0 || !same_file(stream, named)) continue;
      if (fd == STDOUT_FILENO && !standard_output_holds.empty()) {
        refuse_trace(path, "it is standard output, where " + standard_output_holds + " goes", kind);
      }
      // Written through the stream itself, so that a file it shares with the
      // stream is not written over from its start.
      const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) refuse_trace(path, system_text(errno), kind);
      return std::make_unique<DescriptorTarget>(copy, named);
    }
    if (S_ISDIR(named.st_mode)) refuse_trace(path, "it is a directory", kind);
    if (!S_ISREG(named.st_mode) && !S_ISFIFO(named.st_mode)) {
      refuse_trace(path, "it is a terminal or a device; a " + kind + " goes to a file or a pipe", kind);
    }
  }

  // Without O_NONBLOCK a pipe that no program reads would be waited on for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // Opening a pipe for writing with O_NONBLOCK fails with ENXIO while it has no reader.
  if (fd < 0) refuse_trace(path, errno == ENXIO ? "no program is reading the pipe" : system_text(errno), kind);
  struct stat opened {};
  // No DescriptorTarget owns the descriptor yet, so it is closed here before the refusal throws.
  // The reason is built before the close, which could change errno.
  const auto give_up = [&](const std::string& reason) {
    ::close(fd);
    refuse_trace(path, reason, kind);
  };
  if (fstat(fd, &opened) != 0) give_up(system_text(errno));
  // The path may have come to lead elsewhere since the stat. A path that did not exist then has no
  // identity to compare, so only its type is checked.
  if ((!S_ISREG(opened.st_mode) && !S_ISFIFO(opened.st_mode)) || (exists && !same_file(opened, named))) {
    give_up("it changed while it was opened");
  }
  // Emptied here and not by O_TRUNC in the open, so that a file refused above keeps its contents.
  if (S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) give_up(system_text(errno));
  const int flags = fcntl(fd, F_GETFL);
  // Left non-blocking, a full pipe would make write fail with EAGAIN instead of waiting for its
  // reader.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) give_up(system_text(errno));
  return std::make_unique<DescriptorTarget>(fd, opened);
}

std::unique_ptr<TraceTarget> open_standard_output_target(const std::string& path,
                                                         const std::string& standard_output_holds,
                                                         const std::string& kind) {
  if (!standard_output_holds.empty()) {
    refuse_trace(path, "standard output is where " + standard_output_holds + " goes", kind);
  }
  struct stat stream {};
  if (fstat(STDOUT_FILENO, &stream) != 0) refuse_trace(path, system_text(errno), kind);
  if (isatty(STDOUT_FILENO) == 1) {
    refuse_trace(path, "standard output is a terminal; a " + kind + " goes to a file or a pipe", kind);
  }
  // The copy is numbered 3 or higher, so it cannot land in a closed standard stream's place, and
  // closing it leaves standard output open.
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) refuse_trace(path, system_text(errno), kind);
  return std::make_unique<DescriptorTarget>(copy, stream);
}

}  // namespace boardscan
