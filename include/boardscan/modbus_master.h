#pragma once
// A Modbus RTU master on one serial line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/line_settings.h>

namespace boardscan {

// A handle on one slave of the line.
class ModbusNode {
 public:
  virtual ~ModbusNode() = default;
  // Reads `count` input registers from `first` on (function code 4).
  // Returns exactly `count` values in register order.
  // Throws CommunicationFailure for anything that goes wrong on the bus or
  // the port, InvalidValueFailure for a request the master will not send.
  virtual std::vector<std::uint16_t> read_input_registers(int first, int count) = 0;
};

class ModbusMaster {
 public:
  virtual ~ModbusMaster() = default;
  // A handle on `slave` behind the port named `device`. The port is opened
  // when needed and stays open for the handles that follow.
  // Throws CommunicationFailure when the port cannot be opened,
  // InvalidValueFailure for a slave address outside 1 to 247.
  virtual std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) = 0;
  // Releases the port. The next open_node opens it again.
  virtual void close() = 0;
  // Drives the line with `settings` from now on, time-outs included: the
  // port open on `device` is set at once, a closed one is opened at them.
  // Returns false when the port cannot take them; the master then keeps the
  // settings it had, and an open port stays open at those. Throws
  // CommunicationFailure (a PortFailure) when the port cannot be opened or
  // fails. A master that cannot change its line settings throws
  // InvalidValueFailure, as this one does.
  virtual bool use_line_settings(const std::string& device, const LineSettings& settings);
};

inline bool ModbusMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("this Modbus master cannot change its line settings");
}

}  // namespace boardscan
