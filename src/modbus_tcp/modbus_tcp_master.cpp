/*
 * Carries one request at a time to a gateway over a network connection, and keeps account of
 * answers that come after their time-out. transact connects if need be, exchange sends and waits,
 * and take sorts the frames read; the nodes heard late gather in late_heard_ until a failure or
 * late_answers hands them out. The connection, the reader and the table of owed requests hold one
 * stream's state and are reset together. A PortError during an exchange closes the connection,
 * while a silent node leaves it open, so that its answer can still be recognised later.
 */
#include "modbus_tcp/modbus_tcp_master.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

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
  // Bytes of a frame left in the reader would be taken for the start of the next connection's
  // first frame, and an old request could be matched there too.
  connection_.reset();
  reader_ = {};
  requests_.forget();
}

PortAbilities ModbusTcpMaster::abilities(const std::string&) const {
  PortAbilities can;
  can.default_response_timeout = gateway_response_timeout;
  return can;
}

bool ModbusTcpMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("a Modbus TCP gateway sets its own line: baud rate, parity and stop bits are set on it");
}

Listened ModbusTcpMaster::listen(const std::string&, std::chrono::milliseconds,
                                 const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>&) {
  throw InvalidValueFailure("a Modbus TCP gateway frames its own line: what it carries cannot be heard from here");
}

void ModbusTcpMaster::connect(const std::string& device) {
  // One connection is kept at a time: the same device uses it again, another one has it closed
  // first.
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

CommunicationFailure ModbusTcpMaster::failure(const std::string& description, FailureKind kind) {
  // std::exchange empties late_heard_, so a late answer is told with one failure and not again
  // with the next.
  return CommunicationFailure(description, kind, std::exchange(late_heard_, {}));
}

std::optional<mbap::Frame> ModbusTcpMaster::take(std::span<const std::uint8_t> received, int slave) {
  std::vector<mbap::Frame> frames;
  // Thrown as a PortError so that transact and late_answers treat a stream that cannot be framed
  // like a failed connection, and close it.
  if (!reader_.feed(received, frames)) throw PortError(EPROTO);
  std::optional<mbap::Frame> answer;
  std::optional<int> other_unit;
  for (mbap::Frame& frame : frames) {
    // Every frame of the chunk is placed before a failure is thrown below, so late answers that
    // came along with it are told in that failure.
    const mbap::Placed placed = requests_.place(frame);
    switch (placed.role) {
      case mbap::Role::answer: answer = std::move(frame); break;
      case mbap::Role::other_unit: other_unit = frame.unit; break;
      case mbap::Role::late_answer: late_heard_.insert(placed.unit_asked); break;
      case mbap::Role::passed_over:
      case mbap::Role::stray: break;
    }
  }
  if (other_unit) {
    // It speaks Modbus TCP all the same: the connection is kept.
    throw failure("the gateway " + gateway_ + " answered for unit " + std::to_string(*other_unit) + " when unit " +
                      std::to_string(slave) + " was asked",
                  FailureKind::other_traffic);
  }
  // None when the chunk held only part of a frame, or late and stray ones; exchange then reads on.
  return answer;
}

mbap::Bytes ModbusTcpMaster::exchange(int slave, const mbap::Bytes& request) {
  // The request must hold at least its function code, which is kept to judge a late answer by.
  const std::uint16_t transaction = requests_.sent(static_cast<std::uint8_t>(slave), request.front());
  connection_->write(mbap::request(transaction, static_cast<std::uint8_t>(slave), request),
                     Clock::now() + network_wait);
  // The time-out counts from the request sent, with the network's round
  // trip on top: the gateway's own line is its business. A frame begun by
  // then is read to its end, as an answer begun in time is on a serial line;
  // one that does not end within network_wait broke off.
  const auto deadline = Clock::now() + settings_.response_timeout + connection_->round_trip();
  // With a time-out of 1000 ms and a round trip of 40 ms, an answer must begin within 1040 ms, and
  // one begun by then has network_wait more to end.
  const auto last_moment = deadline + network_wait;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    // Taken anew on each pass: once a late answer's frame is whole, the wait for the one asked
    // falls back to the shorter deadline.
    const bool begun = reader_.waiting() > 0;
    // A peer that never stops sending is given up at the last moment.
    const std::size_t received = Clock::now() >= last_moment ? 0 : connection_->read(buffer, begun ? last_moment : deadline);
    if (received == 0 && begun) {
      // The rest of the frame could still come and would put the next answer out of step, so the
      // connection is not used again.
      close();
      throw failure("answer broke off mid-frame: the gateway " + gateway_ + " sent part of a frame and no more",
                    FailureKind::broke_off);
    }
    if (received == 0) break;
    if (auto answer = take(std::span(buffer).first(received), slave)) return std::move(answer->pdu);
  }
  // Without this, an answer read by collect_owed would be placed as the current request's and
  // would not reach late_heard_.
  requests_.timed_out();
  LinkVerdict silence;
  silence.response_timeout = settings_.response_timeout;
  // Set before failure is called, as that empties late_heard_.
  silence.late_from = late_heard_;
  throw failure(describe(silence), FailureKind::no_answer);
}

void ModbusTcpMaster::collect_owed() {
  // The gateway answers in turn: each owed answer comes within its own wait
  // of the one before it.
  const auto wait = std::max<Clock::duration>(settings_.response_timeout, gateway_response_timeout) +
                    connection_->round_trip();
  auto deadline = Clock::now() + wait;
  std::array<std::uint8_t, 512> buffer{};
  while (requests_.owed() > 0) {
    const std::size_t received = connection_->read(buffer, deadline);
    if (received == 0) break;
    // No request is current by now, so take cannot find an answer for another unit, and the slave
    // number it is given, used only in that failure's text, can be 0.
    const std::size_t owed = requests_.owed();
    (void)take(std::span(buffer).first(received), 0);
    // Only an answer that settles a request moves the deadline; stray frames do not. With 3
    // requests owed, the loop waits at most three times `wait`.
    if (requests_.owed() < owed) deadline = Clock::now() + wait;
  }
  // Those that did not come are given up.
  requests_.forget();
}

std::set<int> ModbusTcpMaster::late_answers(bool collect) {
  if (collect && connection_ && requests_.owed() > 0) {
    try {
      collect_owed();
    } catch (const PortError&) {
      // The failure is not passed on: the answers heard before it are still returned, and the next
      // transact connects afresh.
      close();
    }
  }
  return std::exchange(late_heard_, {});
}

modbus::Bytes ModbusTcpMaster::transact(const std::string& device, int slave, const modbus::Bytes& request) {
  // Outside the try block, because connect words its own failures as "cannot open"; a PortError
  // from exchange means the connection had been made.
  connect(device);
  modbus::Bytes answer;
  try {
    answer = exchange(slave, request);
  } catch (const PortError& error) {
    // A connection that failed is made afresh for the next node.
    close();
    throw port_failure(true, device, error.error_number());
  }
  const std::uint8_t function = request.front();
  // This must come before the check below: exceptions 10 and 11 carry the function asked, so they
  // would pass it and be returned as the node's own refusal.
  if (const auto code = mbap::gateway_exception(answer, function)) {
    throw failure("no answer: the gateway " + gateway_ +
                      (*code == 10 ? " has no path to the node (gateway exception 10)"
                                   : " heard no answer from the node (gateway exception 11)"),
                  FailureKind::no_answer);
  }
  // The transaction and the unit matched, so the stream is still in step and the connection is
  // kept.
  if (answer.empty() || !modbus::answers_function(function, answer[0])) {
    LinkVerdict verdict;
    verdict.kind = FailureKind::other_traffic;
    verdict.response_timeout = settings_.response_timeout;
    verdict.functions_instead = {answer.empty() ? 0 : modbus::function_of(answer[0])};
    throw failure(describe(verdict), verdict.kind);
  }
  return answer;
}

}  // namespace boardscan
