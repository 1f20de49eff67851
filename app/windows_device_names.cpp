/*
 * Recognises and compares Windows device names by their spelling alone, without asking the system.
 * Both functions work on a copy with a to z made capitals, so case does not matter.
 */
#include "app/windows_device_names.h"

namespace boardscan {

namespace {

std::string capitals(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

}  // namespace

std::string windows_plain_name(const std::string& path) {
  std::string name = capitals(path);
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  return name;
}

bool is_windows_device_name(const std::string& path) {
  std::string name = capitals(path);
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    name.erase(0, 4);
    if (name.rfind("PIPE\\", 0) == 0) return false;
    if (name.find_first_of("\\/") == std::string::npos) return true;
  }
  if (const auto separator = name.find_last_of("\\/:"); separator != std::string::npos) name.erase(0, separator + 1);
  // For example, C:\logs\com3.txt is cut to COM3.TXT and then to COM3, which is reserved.
  if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (name == reserved) return true;
  }
  // COM12 matches; COM has no digit and COMMON has letters after the prefix, so neither does.
  return (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name.size() > 3 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace boardscan
