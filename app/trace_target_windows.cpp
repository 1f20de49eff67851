#include "app/trace_target.h"

#include "app/windows_device_names.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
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
    errno = 0;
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
                                               const std::optional<std::string>& plan) {
  if (scanned_port && windows_plain_name(*scanned_port) == windows_plain_name(path)) {
    refuse_trace(path, "it is the port being scanned");
  }
  if (is_windows_device_name(path)) refuse_trace(path, "it is a device; a trace goes to a file or a pipe");
  // The plan has been read, so it is a file: the same file however it is spelt.
  std::error_code error;
  if (plan && std::filesystem::equivalent(path, *plan, error)) refuse_trace(path, "it is the plan that --expect reads");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) refuse_trace(path, errno != 0 ? std::strerror(errno) : "cannot be opened");
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    std::fclose(file);
    refuse_trace(path, "it is a device; a trace goes to a file or a pipe");
  }
  return std::make_unique<FileTarget>(file, path);
}

}  // namespace boardscan
