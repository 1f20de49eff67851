/*
 * Reads a plan file on Windows, narrowing down what the path is before any content is taken. The
 * name is tested first, then the attributes, then the open handle's type and size, and only then
 * is the file read in pieces. Each failure becomes a PlanText with a refusal and no text.
 */
#include "app/plan_source.h"

#include "app/windows_device_names.h"

#include <windows.h>

namespace boardscan {

namespace {

PlanText refused(std::string why) { return {{}, std::move(why)}; }

PlanText too_large() { return refused("larger than 1 MiB, too large for a report"); }

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

PlanText read_plan_text(const std::string& path) {
  // Named before anything is opened: opening COM3 would open the port.
  if (is_windows_device_name(path)) return refused("a device, not a report");
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return refused(is_missing(GetLastError()) ? "no such file" : "cannot be read");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused("a directory, not a report");

  // Sharing for writing admits a file that another program has open for writing, so it can still
  // grow after its size is checked below.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused(is_missing(GetLastError()) ? "no such file" : "cannot be read");
  PlanText plan;
  LARGE_INTEGER size{};
  // Asked of the open handle, since the attributes ruled out only a directory.
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_PIPE) {
    plan = refused("a pipe, not a report");
  } else if (type != FILE_TYPE_DISK) {
    plan = refused("a device, not a report");
  } else if (!GetFileSizeEx(file, &size)) {
    plan = refused("cannot be read");
  } else if (static_cast<unsigned long long>(size.QuadPart) > largest_plan_bytes) {
    plan = too_large();
  } else {
    // One byte more than the limit tells a file that grew too large.
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        plan = refused("cannot be read");
        break;
      }
      if (got == 0) break;
      plan.text.append(buffer, got);
      // Sixty-four full reads of 16384 bytes make exactly 1048576, which passes; one byte more
      // replaces the text gathered so far with the refusal.
      if (plan.text.size() > largest_plan_bytes) {
        plan = too_large();
        break;
      }
    }
  }
  CloseHandle(file);
  return plan;
}

}  // namespace boardscan
