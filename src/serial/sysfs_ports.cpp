#include "serial/sysfs_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "serial/port_name_order.h"

namespace boardscan {

std::vector<std::string> sysfs_serial_ports(const std::string& sysfs_ttys, const std::string& dev) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator tty(sysfs_ttys, error), end; !error && tty != end; tty.increment(error)) {
    const fs::path entry = tty->path();
    // Consoles and pseudo-terminals have no device behind them.
    if (!fs::exists(entry / "device", error)) continue;
    if (std::ifstream type(entry / "type"); type) {
      int uart = 0;
      if (!(type >> uart) || uart == 0) continue;
    }
    const fs::path node = fs::path(dev) / entry.filename();
    if (!fs::exists(node, error)) continue;
    names.push_back(node.string());
  }
  // The directory's own order is the kernel's: ttyS2 before ttyS0.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return comes_before_by_name(a, b); });
  return names;
}

}  // namespace boardscan
