/*
 * Routes each Modbus call to one of two masters by the form of the port name: a name that
 * gateway_address accepts goes to the gateway master, any other to the serial-line master. Calls
 * that open, set up or listen on a port pass through link_for, which closes the link not chosen
 * before the chosen one is used. Asking for abilities closes nothing, while close and late_answers
 * address both links.
 */
#include "link_choice.h"

#include "modbus_tcp/gateway_address.h"
#include "serial/network_address.h"

namespace boardscan {

bool LinkChoice::gateway(const std::string& device) { return gateway_address(device).has_value(); }

std::optional<std::string> LinkChoice::name_mistake(const std::string& device) {
  if (auto gateway_name = read_gateway_address(device)) {
    if (std::string* mistake = std::get_if<std::string>(&*gateway_name)) return std::move(*mistake);
    // A well-formed gateway name ends the check here, so it is not read as a serial port name as
    // well.
    return std::nullopt;
  }
  SerialPortName serial_line = read_serial_port_name(device);
  if (std::string* mistake = std::get_if<std::string>(&serial_line)) return std::move(*mistake);
  if (const OtherForm* other = std::get_if<OtherForm>(&serial_line)) {
    return "unknown kind of port '" + shown_name(other->scheme) +
           "://'; one of tcp://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST[:PORT]";
  }
  return std::nullopt;
}

std::optional<HostAndPort> LinkChoice::endpoint(const std::string& device) {
  if (auto gateway_name = gateway_address(device)) return gateway_name;
  if (const auto address = network_address(device)) return address->where();
  return std::nullopt;
}

PortAbilities LinkChoice::abilities(const std::string& device) const {
  return (gateway(device) ? gateway_ : serial_line_).abilities(device);
}

ModbusMaster& LinkChoice::link_for(const std::string& device) {
  ModbusMaster& link = gateway(device) ? gateway_ : serial_line_;
  // Refuses before the other link is closed, so a refusal leaves both links as they were.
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

std::set<int> LinkChoice::late_answers(bool collect) {
  std::set<int> late = serial_line_.late_answers(collect);
  // merge moves over only the addresses that late does not hold yet, so one reported by both links
  // appears once.
  late.merge(gateway_.late_answers(collect));
  return late;
}

bool LinkChoice::use_line_settings(const std::string& device, const LineSettings& settings) {
  return link_for(device).use_line_settings(device, settings);
}

Listened LinkChoice::listen(const std::string& device, std::chrono::milliseconds duration,
                            const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) {
  return link_for(device).listen(device, duration, go_on);
}

}  // namespace boardscan
