#pragma once
// A Modbus RTU master on one serial line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
};

}  // namespace boardscan
