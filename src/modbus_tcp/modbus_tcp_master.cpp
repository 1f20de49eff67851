#include "modbus_tcp/modbus_tcp_master.h"

#include <array>
#include <cerrno>

#include <boardscan/failures.h>
#include "rtu/rtu_failure_text.h"
#include "serial/network_address.h"
#include "serial/network_connection.h"
#include "serial/network_serial_port.h"
#include "serial/serial_port.h"

namespace boardscan {

namespace {

using Clock = NetworkConnection::Clock;

constexpr int most_registers_at_once = 125;

PortFailure port_failure(PortTrouble::Event event, const std::string& device, int error_number) {
  LinkVerdict verdict;
  verdict.kind = FailureKind::port;
  verdict.port.event = event;
  verdict.port.device = device;
  verdict.port.error_number = error_number;
  return PortFailure(describe(verdict));
}

class TcpNode final : public ModbusNode {
 public:
  TcpNode(ModbusTcpMaster& master, std::string device, int slave)
      : master_(master), device_(std::move(device)), slave_(slave) {}

  std::vector<std::uint16_t> read_input_registers(int first, int count) override {
    return master_.read_input_registers(device_, slave_, first, count);
  }
  NodeAnswer read_device_identification(int read_code, int object_id) override {
    return master_.read_device_identification(device_, slave_, read_code, object_id);
  }
  NodeAnswer report_server_id() override { return master_.report_server_id(device_, slave_); }

 private:
  ModbusTcpMaster& master_;
  std::string device_;
  int slave_;
};

}  // namespace

ModbusTcpMaster::ModbusTcpMaster(LineSettings settings) : settings_(settings) {}
ModbusTcpMaster::~ModbusTcpMaster() = default;

std::unique_ptr<ModbusNode> ModbusTcpMaster::open_node(const std::string& device, int slave) {
  if (slave < 1 || slave > 247) {
    throw InvalidValueFailure("slave address " + std::to_string(slave) + " is outside 1 to 247");
  }
  connect(device);
  return std::make_unique<TcpNode>(*this, device, slave);
}

void ModbusTcpMaster::close() {
  connection_.reset();
  reader_ = {};
}

bool ModbusTcpMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("a Modbus TCP gateway sets its own line: baud rate, parity and stop bits are set on it");
}

void ModbusTcpMaster::connect(const std::string& device) {
  if (connection_ && device == device_) return;
  close();
  const auto address = network_address(device);
  if (!address || address->kind != NetworkAddress::Kind::modbus_tcp) {
    throw port_failure(PortTrouble::Event::open_refused, device, ENOTTY);
  }
  try {
    connection_ = connect_to(address->host, address->port, Clock::now() + network_wait);
  } catch (const PortError& error) {
    throw port_failure(PortTrouble::Event::open_refused, device, error.error_number());
  }
  device_ = device;
  gateway_ = host_and_port(*address);
}

std::vector<std::uint16_t> ModbusTcpMaster::read_input_registers(const std::string& device, int slave, int first,
                                                                 int count) {
  if (count < 1 || count > most_registers_at_once) {
    throw InvalidValueFailure("cannot read " + std::to_string(count) +
                              " registers at once: the count must be 1 to 125");
  }
  if (first < 0 || first > 65535 || count > 65536 - first) {
    throw InvalidValueFailure("registers from " + std::to_string(first) + " on, " + std::to_string(count) +
                              " of them, are outside 0 to 65535");
  }
  connect(device);
  try {
    return exchange(slave, first, count);
  } catch (const PortError& error) {
    // A connection that failed is made afresh for the next node.
    close();
    throw port_failure(PortTrouble::Event::failed, device, error.error_number());
  }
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

std::vector<std::uint16_t> ModbusTcpMaster::exchange(int slave, int first, int count) {
  const std::uint16_t transaction = ++transaction_;
  const mbap::Bytes pdu = exchange(
      slave, transaction,
      mbap::read_input_registers_request(transaction, static_cast<std::uint8_t>(slave), first, count));
  const mbap::Answer answer = mbap::read_answer(pdu, count);
  LinkVerdict verdict;
  switch (answer.kind) {
    case mbap::Answer::Kind::registers: return answer.registers;
    case mbap::Answer::Kind::gateway_exception: throw gateway_silence(answer.exception_code);
    case mbap::Answer::Kind::exception:
      verdict.kind = FailureKind::exception;
      verdict.exception_code = answer.exception_code;
      break;
    case mbap::Answer::Kind::wrong_count:
      verdict.kind = FailureKind::wrong_count;
      verdict.byte_count = answer.byte_count;
      verdict.registers_asked = count;
      break;
    case mbap::Answer::Kind::other_function:
      verdict.kind = FailureKind::other_traffic;
      verdict.response_timeout = settings_.response_timeout;
      verdict.functions_instead = {answer.function & 0x7f};
      break;
  }
  throw CommunicationFailure(describe(verdict), verdict.kind);
}

NodeAnswer ModbusTcpMaster::ask(const std::string& device, int slave, const mbap::Bytes& pdu) {
  connect(device);
  mbap::Bytes answer;
  try {
    const std::uint16_t transaction = ++transaction_;
    answer = exchange(slave, transaction, mbap::request(transaction, static_cast<std::uint8_t>(slave), pdu));
  } catch (const PortError& error) {
    close();
    throw port_failure(PortTrouble::Event::failed, device, error.error_number());
  }
  const std::uint8_t function = pdu.front();
  if (answer.size() == 2 && answer[0] == (function | 0x80)) {
    if (answer[1] == 10 || answer[1] == 11) throw gateway_silence(answer[1]);
    return {{}, answer[1]};
  }
  if (answer.empty() || answer[0] != function) {
    LinkVerdict verdict;
    verdict.kind = FailureKind::other_traffic;
    verdict.response_timeout = settings_.response_timeout;
    verdict.functions_instead = {answer.empty() ? 0 : answer[0] & 0x7f};
    throw CommunicationFailure(describe(verdict), verdict.kind);
  }
  NodeAnswer node;
  // Function 17's data follows its byte count, which must say how much follows.
  const std::size_t skipped = function == 17 ? 2 : 1;
  if (function == 17 && (answer.size() < 2 || answer[1] != answer.size() - 2)) {
    LinkVerdict verdict;
    verdict.kind = FailureKind::garbled;
    throw CommunicationFailure(describe(verdict), verdict.kind);
  }
  node.data.assign(answer.begin() + static_cast<std::ptrdiff_t>(skipped), answer.end());
  return node;
}

NodeAnswer ModbusTcpMaster::read_device_identification(const std::string& device, int slave, int read_code,
                                                       int object_id) {
  return ask(device, slave,
             {43, 14, static_cast<std::uint8_t>(read_code), static_cast<std::uint8_t>(object_id)});
}

NodeAnswer ModbusTcpMaster::report_server_id(const std::string& device, int slave) { return ask(device, slave, {17}); }

}  // namespace boardscan
