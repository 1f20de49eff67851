#pragma once
// The real Modbus master: libmodbus RTU on a serial port.

#include <chrono>
#include <memory>

#include "platform/rtu/line_settings.h"
#include "platform/rtu/modbus_master.h"

namespace boardscan {

// Longest gap allowed inside one answer; covers USB adapters that deliver
// a frame in chunks.
inline constexpr std::chrono::milliseconds rtu_byte_timeout{20};

// Keeps the port open from the first handle until close() or destruction,
// and holds it for this program alone while it is open.
class RtuMaster final : public ModbusMaster {
 public:
  explicit RtuMaster(LineSettings settings = {});
  ~RtuMaster() override;
  RtuMaster(const RtuMaster&) = delete;
  RtuMaster& operator=(const RtuMaster&) = delete;

  std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) override;
  void close() override;

  // What a node handle's read does: reads through the open port, opening it
  // again first if an earlier failure closed it.
  std::vector<std::uint16_t> read_input_registers(const std::string& device, int slave, int first, int count);

  class Line;

 private:
  LineSettings settings_;
  std::unique_ptr<Line> line_;
};

}  // namespace boardscan
