/*
 * Turns Modbus reads into request bytes and the answers into registers, bits or data. A Node binds
 * a device name and slave address to a Link; its calls go to the Link, which builds the request,
 * passes it through transact and hands the answer to one of three converters. The converters share
 * read_answer's classification but differ in what they return and what they throw. The Link holds
 * the time of its last answer, and a Node copies it after a successful register or bit read.
 */
#include "modbus/modbus_link.h"

#include <boardscan/failures.h>

namespace boardscan::modbus {

namespace {

// Holds a reference, so the link must outlive its nodes. Nodes can share one link, so each call
// passes device and slave along, and the answer time is copied here before another node's read
// replaces it.
class Node final : public ModbusNode {
 public:
  Node(Link& link, std::string device, int slave) : link_(link), device_(std::move(device)), slave_(slave) {}

  std::vector<std::uint16_t> read_input_registers(int first, int count) override {
    // Cleared first, so a read that throws leaves no time instead of the previous read's.
    answer_time_.reset();
    std::vector<std::uint16_t> registers = link_.read_input_registers(device_, slave_, first, count);
    answer_time_ = link_.last_answer_time();
    return registers;
  }
  std::optional<std::chrono::microseconds> answer_time() const override { return answer_time_; }
  // Leaves answer_time_ as it was: the time still belongs to the last read of registers or bits.
  NodeAnswer read_device_identification(int read_code, int object_id) override {
    return link_.read_device_identification(device_, slave_, read_code, object_id);
  }
  NodeAnswer report_server_id() override { return link_.report_server_id(device_, slave_); }
  ReadAnswer read(ReadFunction function, int first, int count) override {
    answer_time_.reset();
    ReadAnswer answer = link_.read(device_, slave_, function, first, count);
    answer_time_ = link_.last_answer_time();
    return answer;
  }

 private:
  Link& link_;
  std::string device_;
  int slave_;
  std::optional<std::chrono::microseconds> answer_time_;
};

// Being [[noreturn]], it can end the converters below without a return value after it.
[[noreturn]] void refuse(const Answer& answer) {
  throw CommunicationFailure(answer.fault, FailureKind::garbled);
}

}  // namespace

std::unique_ptr<ModbusNode> Link::open_node(const std::string& device, int slave) {
  check_slave(slave);
  // Comes after check_slave, so a slave number that check_slave rejects by throwing never gets as
  // far as the device.
  reach(device);
  return std::make_unique<Node>(*this, device, slave);
}

std::vector<std::uint16_t> registers_answered(std::span<const std::uint8_t> request,
                                              std::span<const std::uint8_t> answer) {
  Answer read = read_answer(request, answer);
  switch (read.kind) {
    case Answer::Kind::read: return std::move(read.registers);
    // A node's exception answer throws here, while node_answer and read_answered return its code
    // to the caller.
    case Answer::Kind::exception: throw CommunicationFailure(read.fault, FailureKind::exception);
    case Answer::Kind::wrong_count: throw CommunicationFailure(read.fault, FailureKind::wrong_count);
    case Answer::Kind::malformed:
    case Answer::Kind::other_function: break;
  }
  refuse(read);
}

NodeAnswer node_answer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer) {
  Answer read = read_answer(request, answer);
  switch (read.kind) {
    case Answer::Kind::read: return {std::move(read.data), 0};
    // Empty data with the node's code; code 0 marks an answer that was read.
    case Answer::Kind::exception: return {{}, read.exception_code};
    // A wrong count is reported as garbled here, without the failure kind of its own that the
    // other two converters give it.
    case Answer::Kind::wrong_count:
    case Answer::Kind::malformed:
    case Answer::Kind::other_function: break;
  }
  refuse(read);
}

ReadAnswer read_answered(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer) {
  Answer read = read_answer(request, answer);
  switch (read.kind) {
    case Answer::Kind::read: return {std::move(read.registers), std::move(read.bits), 0};
    case Answer::Kind::exception: return {{}, {}, read.exception_code};
    case Answer::Kind::wrong_count: throw CommunicationFailure(read.fault, FailureKind::wrong_count);
    case Answer::Kind::malformed:
    case Answer::Kind::other_function: break;
  }
  refuse(read);
}

ReadAnswer Link::read(const std::string& device, int slave, ReadFunction function, int first, int count) {
  const Bytes request = read_request(static_cast<std::uint8_t>(function), first, count);
  // Cleared before the exchange, so that an earlier answer's time cannot pass for this one's.
  last_answer_time_.reset();
  return read_answered(request, transact(device, slave, request));
}

std::vector<std::uint16_t> Link::read_input_registers(const std::string& device, int slave, int first, int count) {
  // The qualifier is needed: inside this member function the plain name would find the method
  // itself, not the function code.
  const Bytes request = read_request(modbus::read_input_registers, first, count);
  last_answer_time_.reset();
  return registers_answered(request, transact(device, slave, request));
}

NodeAnswer Link::read_device_identification(const std::string& device, int slave, int read_code, int object_id) {
  const Bytes request = read_device_identification_request(read_code, object_id);
  return node_answer(request, transact(device, slave, request));
}

NodeAnswer Link::report_server_id(const std::string& device, int slave) {
  const Bytes request = report_server_id_request();
  return node_answer(request, transact(device, slave, request));
}

}  // namespace boardscan::modbus
