#include "app/trace_target.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <io.h>

namespace boardscan {

namespace {

std::string capitals(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// A port's name as Windows compares it: \\.\COM3 and com3 are both COM3.
std::string plain_name(const std::string& path) {
  std::string name = capitals(path);
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  return name;
}

// A name Windows keeps for a device wherever it stands: CON, NUL, COM3 or
// LPT1, also with an extension, or anything right behind \\.\ but a pipe.
bool is_device(const std::string& path) {
  std::string name = capitals(path);
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    name.erase(0, 4);
    if (name.rfind("PIPE\\", 0) == 0) return false;
    if (name.find_first_of("\\/") == std::string::npos) return true;
  }
  if (const auto separator = name.find_last_of("\\/:"); separator != std::string::npos) name.erase(0, separator + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (name == reserved) return true;
  }
  return (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name.size() > 3 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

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

  bool is(const std::string& device) const override { return plain_name(device) == plain_name(path_); }

 private:
  std::FILE* file_;
  std::string path_;
};

}  // namespace

std::unique_ptr<TraceTarget> open_trace_target(const std::string& path, bool /*standard_output_taken*/,
                                               const std::optional<std::string>& scanned_port) {
  if (scanned_port && plain_name(*scanned_port) == plain_name(path)) refuse_trace(path, "it is the port being scanned");
  if (is_device(path)) refuse_trace(path, "it is a device; a trace goes to a file or a pipe");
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
