#include "modbus_tcp/modbus_tcp_master.h"

#include <array>
#include <cerrno>

#include <boardscan/failures.h>
#include "rtu/rtu_failure_text.h"
#include "modbus_tcp/gateway_address.h"
#include "serial/network_connection.h"
#include "serial/network_serial_port.h"
#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = NetworkConnection::Clock;

// `connected`: the connection failed once made.
PortFailure port_failure(bool connected, const std::string& device, int error_number) {
  return PortFailure(gateway_trouble_text(device, connected, error_number));
}

}  // namespace

ModbusTcpMaster::ModbusTcpMaster(LineSettings settings) : Link(settings) {}
ModbusTcpMaster::~ModbusTcpMaster() = default;

void ModbusTcpMaster::close() {
  connection_.reset();
  reader_ = {};
}

bool ModbusTcpMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("a Modbus TCP gateway sets its own line: baud rate, parity and stop bits are set on it");
}

Listened ModbusTcpMaster::listen(const std::string&, std::chrono::milliseconds,
                                 const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>&) {
  throw InvalidValueFailure("a Modbus TCP gateway frames its own line: what it carries cannot be heard from here");
}

void ModbusTcpMaster::connect(const std::string& device) {
  if (connection_ && device == device_) return;
  if (settings_.rs485) throw InvalidValueFailure("a Modbus TCP gateway sets its own line: its RS485 mode is set on it");
  close();
  const auto address = gateway_address(device);
  if (!address) {
    throw port_failure(false, device, ENOTTY);
  }
  try {
    connection_ = connect_to(address->host, address->port, Clock::now() + network_wait);
  } catch (const PortError& error) {
    throw port_failure(false, device, error.error_number());
  }
  device_ = device;
  gateway_ = host_and_port(*address);
}

mbap::Bytes ModbusTcpMaster::exchange(int slave, std::uint16_t transaction, const mbap::Bytes& request) {
  connection_->write(request, Clock::now() + network_wait);
  // The time-out counts from the request sent, with the network's round
  // trip on top: the gateway's own line is its business.
  const auto deadline = Clock::now() + settings_.response_timeout + connection_->round_trip();
  std::array<std::uint8_t, 512> buffer{};
  std::vector<mbap::Frame> frames;
  for (;;) {
    const std::size_t received = connection_->read(buffer, deadline);
    if (received == 0) break;
    if (!reader_.feed(std::span(buffer).first(received), frames)) throw PortError(EPROTO);
    for (mbap::Frame& frame : frames) {
      // An earlier request's answer, come after its time-out, is passed over.
      if (frame.transaction != transaction) continue;
      if (frame.unit != slave) throw PortError(EPROTO);
      return std::move(frame.pdu);
    }
    frames.clear();
    if (Clock::now() >= deadline) break;
  }
  LinkVerdict silence;
  silence.response_timeout = settings_.response_timeout;
  throw CommunicationFailure(describe(silence), FailureKind::no_answer);
}

CommunicationFailure ModbusTcpMaster::gateway_silence(int exception_code) const {
  return CommunicationFailure("no answer: the gateway " + gateway_ +
                                  (exception_code == 10 ? " has no path to the node (gateway exception 10)"
                                                        : " heard no answer from the node (gateway exception 11)"),
                              FailureKind::no_answer);
}

modbus::Bytes ModbusTcpMaster::transact(const std::string& device, int slave, const modbus::Bytes& request) {
  connect(device);
  modbus::Bytes answer;
  try {
    const std::uint16_t transaction = ++transaction_;
    answer = exchange(slave, transaction, mbap::request(transaction, static_cast<std::uint8_t>(slave), request));
  } catch (const PortError& error) {
    // A connection that failed is made afresh for the next node.
    close();
    throw port_failure(true, device, error.error_number());
  }
  const std::uint8_t function = request.front();
  if (answer.size() == 2 && modbus::is_exception(answer[0]) && modbus::answers_function(function, answer[0]) &&
      (answer[1] == 10 || answer[1] == 11)) {
    throw gateway_silence(answer[1]);
  }
  if (answer.empty() || !modbus::answers_function(function, answer[0])) {
    LinkVerdict verdict;
    verdict.kind = FailureKind::other_traffic;
    verdict.response_timeout = settings_.response_timeout;
    verdict.functions_instead = {answer.empty() ? 0 : modbus::function_of(answer[0])};
    throw CommunicationFailure(describe(verdict), verdict.kind);
  }
  return answer;
}

}  // namespace boardscan
