#include "link_choice.h"

#include "serial/network_address.h"

namespace boardscan {

bool LinkChoice::gateway(const std::string& device) {
  const auto address = network_address(device);
  return address && address->kind == NetworkAddress::Kind::modbus_tcp;
}

PortAbilities LinkChoice::abilities(const std::string& device) const {
  return (gateway(device) ? gateway_ : serial_line_).abilities(device);
}

ModbusMaster& LinkChoice::link_for(const std::string& device) {
  ModbusMaster& link = gateway(device) ? gateway_ : serial_line_;
  if (observed_ && !link.abilities(device).traces) {
    throw InvalidValueFailure("cannot show the exchanges through " + device +
                              ": a Modbus TCP gateway frames its own line");
  }
  (&link == &gateway_ ? serial_line_ : gateway_).close();
  return link;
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
