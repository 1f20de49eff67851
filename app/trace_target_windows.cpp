/*
 * Opens trace and capture targets on Windows as C streams. A path is judged by its name before
 * anything is opened; the type of the opened handle is then checked too, and only disk files and
 * pipes pass. Standard output is reached through a duplicate, so closing the target leaves stdout
 * itself open. The target returned owns its stream and closes it.
 */
#include "app/trace_target.h"

#include "app/windows_device_names.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <io.h>

namespace boardscan {

namespace {

class FileTarget final : public TraceTarget {
 public:
  FileTarget(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~FileTarget() override { std::fclose(file_); }
  FileTarget(const FileTarget&) = delete;
  FileTarget& operator=(const FileTarget&) = delete;

  int write(std::string_view text) override {
    // Cleared first because a failing stream call need not set errno; a value still 0 becomes EIO,
    // so a failure never returns 0.
    errno = 0;
    // The flush hands each text to the system at once instead of leaving it in the stream's
    // buffer.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
      return errno != 0 ? errno : EIO;
    }
    return 0;
  }

  bool is(const std::string& device) const override { return windows_plain_name(device) == windows_plain_name(path_); }

 private:
  std::FILE* file_;
  std::string path_;
};

}  // namespace

std::unique_ptr<TraceTarget> open_trace_target(const std::string& path, const std::string& /*standard_output_holds*/,
                                               const std::optional<std::string>& scanned_port,
                                               const std::optional<std::string>& plan, const std::string& kind) {
  if (scanned_port && windows_plain_name(*scanned_port) == windows_plain_name(path)) {
    refuse_trace(path, "it is the port being scanned", kind);
  }
  if (is_windows_device_name(path)) refuse_trace(path, "it is a device; a " + kind + " goes to a file or a pipe", kind);
  // The plan has been read, so it is a file: the same file however it is spelt.
  std::error_code error;
  // This must precede fopen, whose "wb" would empty the plan. For a trace file that does not exist
  // yet, equivalent sets `error` and returns false instead of throwing.
  if (plan && std::filesystem::equivalent(path, *plan, error)) refuse_trace(path, "it is the plan that --expect reads", kind);
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) refuse_trace(path, errno != 0 ? std::strerror(errno) : "cannot be opened", kind);
  // Catches a device whose name the check above did not recognise.
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    std::fclose(file);
    refuse_trace(path, "it is a device; a " + kind + " goes to a file or a pipe", kind);
  }
  return std::make_unique<FileTarget>(file, path);
}

std::unique_ptr<TraceTarget> open_standard_output_target(const std::string& path,
                                                         const std::string& standard_output_holds,
                                                         const std::string& kind) {
  if (!standard_output_holds.empty()) {
    refuse_trace(path, "standard output is where " + standard_output_holds + " goes", kind);
  }
  // Text still buffered in stdout goes out first, ahead of anything written through the copy.
  std::fflush(stdout);
  const int copy = _dup(_fileno(stdout));
  if (copy < 0) refuse_trace(path, "standard output cannot be written", kind);
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(copy)));
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    _close(copy);
    refuse_trace(path, "standard output is a console; a " + kind + " goes to a file or a pipe", kind);
  }
  // Bytes as they are: no line ends made of them.
  (void)_setmode(copy, _O_BINARY);
  std::FILE* file = _fdopen(copy, "wb");
  if (file == nullptr) {
    // Until _fdopen succeeds the copy belongs to this function; afterwards the stream's fclose
    // closes it.
    _close(copy);
    refuse_trace(path, "standard output cannot be written", kind);
  }
  return std::make_unique<FileTarget>(file, "");
}

}  // namespace boardscan
