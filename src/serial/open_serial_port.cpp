#include <cerrno>

#include "serial/network_address.h"
#include "serial/network_connection.h"
#include "serial/network_serial_port.h"
#include "serial/serial_port.h"

namespace boardscan {

LineControl line_control(const std::string& device) {
  const auto address = network_address(device);
  if (!address) return {};
  return {address->kind == NetworkAddress::Kind::rfc2217, false, "the device server " + host_and_port(address->where())};
}

std::unique_ptr<SerialPort> open_serial_port(const std::string& device, const LineSettings& settings) {
  const SerialPortName name = read_serial_port_name(device);
  if (std::holds_alternative<std::monostate>(name)) return open_local_serial_port(device, settings);
  const NetworkAddress* address = std::get_if<NetworkAddress>(&name);
  // Another network form (a Modbus TCP gateway) is no serial line, nor is a
  // name that is no address.
  if (address == nullptr) throw PortError(ENOTTY);
  // A device server drives its own transceiver.
  if (settings.rs485) throw PortError(EOPNOTSUPP);
  auto connection = connect_to(address->host, address->port, SerialPort::Clock::now() + network_wait);
  return network_serial_port(*address, std::move(connection), settings);
}

}  // namespace boardscan
