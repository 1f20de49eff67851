#pragma once
// The Modbus layer both links share: a node handle, the checks of what is
// asked, each request's PDU and the reading of its answer. A link adds only
// its transport: reaching the port or gateway, and carrying a request PDU to
// a slave and its answer PDU back (the RTU link with the address, the CRC
// and the line's timing; the Modbus TCP link with the MBAP header).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include "modbus/pdu.h"

namespace boardscan::modbus {

// What a node handle gives of an answer PDU to `request`: the registers
// read (Read Input Registers), or the node's answer to a request it may
// refuse (an exception is its answer). Throws CommunicationFailure naming
// what is wrong with any other answer.
std::vector<std::uint16_t> registers_answered(std::span<const std::uint8_t> request,
                                              std::span<const std::uint8_t> answer);
NodeAnswer node_answer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);
// What a read of functions 1 to 4 gives: the values, or the exception.
ReadAnswer read_answered(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);

// A link holds its port or connection, and drives it with its line
// settings: it is not copied.
class Link : public ModbusMaster {
 public:
  explicit Link(LineSettings settings = {}) : settings_(settings) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const LineSettings& settings() const { return settings_; }

  // Checks the slave address, then reaches `device`.
  std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) override;

  // What a node handle's requests do, through `device`, reached again first
  // if an earlier failure let it go.
  std::vector<std::uint16_t> read_input_registers(const std::string& device, int slave, int first, int count);
  NodeAnswer read_device_identification(const std::string& device, int slave, int read_code, int object_id);
  NodeAnswer report_server_id(const std::string& device, int slave);
  ReadAnswer read(const std::string& device, int slave, ReadFunction function, int first, int count);
  // When the answer to the last request carried began, from the request's
  // end on the line (as the reads of the port tell it, less one character);
  // none when the link does not tell or no answer came.
  std::optional<std::chrono::microseconds> last_answer_time() const { return last_answer_time_; }

 protected:
  // Opens the port, or connects to the gateway, unless it is open already.
  // Throws CommunicationFailure (a PortFailure) when it cannot.
  virtual void reach(const std::string& device) = 0;
  // Carries `request` (a PDU) to `slave` through `device` and returns the
  // PDU of its answer: of the function asked or its exception. Throws
  // CommunicationFailure for anything else: no answer, a broken one, a
  // failed port.
  virtual Bytes transact(const std::string& device, int slave, const Bytes& request) = 0;

  LineSettings settings_;
  // Set by transact where the link can tell it.
  std::optional<std::chrono::microseconds> last_answer_time_;
};

}  // namespace boardscan::modbus
