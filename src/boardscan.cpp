#include <boardscan/boardscan.h>

// Each call has a platform of its own: nothing is shared between calls, so
// calls from different threads do not meet.

namespace boardscan {

std::string request_info() {
  RealPlatform real;
  return request_info(real.platform());
}

PortList serial_devices() {
  RealPlatform real;
  return serial_devices(real.platform());
}

std::optional<std::string> search_serial_port_id(const std::string& device_description,
                                                 bool view_device_description) {
  RealPlatform real;
  return search_serial_port_id(device_description, view_device_description, real.platform());
}

void scan_system_config(const std::string& port_name) {
  RealPlatform real;
  scan_system_config(port_name, real.platform());
}

void print_table(std::uint32_t register_address, std::uint32_t register_count, const std::vector<Cell>& labels,
                 const std::vector<std::uint16_t>& registers) {
  RealPlatform real;
  print_table(register_address, register_count, labels, registers, real.platform());
}

}  // namespace boardscan
