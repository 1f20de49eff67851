#include "link_choice.h"

#include "serial/network_address.h"

namespace boardscan {

ModbusMaster& LinkChoice::link_for(const std::string& device) {
  const auto address = network_address(device);
  const bool gateway = address && address->kind == NetworkAddress::Kind::modbus_tcp;
  (gateway ? serial_line_ : gateway_).close();
  return gateway ? gateway_ : serial_line_;
}

std::unique_ptr<ModbusNode> LinkChoice::open_node(const std::string& device, int slave) {
  return link_for(device).open_node(device, slave);
}

void LinkChoice::close() {
  serial_line_.close();
  gateway_.close();
}

bool LinkChoice::use_line_settings(const std::string& device, const LineSettings& settings) {
  return link_for(device).use_line_settings(device, settings);
}

Listened LinkChoice::listen(const std::string& device, std::chrono::milliseconds duration,
                            const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) {
  return link_for(device).listen(device, duration, go_on);
}

}  // namespace boardscan
