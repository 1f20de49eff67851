#pragma once
// A Modbus master through a Modbus TCP gateway (modbus-tcp://HOST[:PORT]):
// the unit id is the slave address, the gateway frames the line itself.
// Its own exceptions 10 (no path) and 11 (the node did not respond) are a
// silent address, not a node's refusal.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include "modbus_tcp/mbap.h"

namespace boardscan {

class NetworkConnection;

// Keeps the connection from the first handle until close() or destruction.
// One thread at a time.
class ModbusTcpMaster final : public ModbusMaster {
 public:
  // Only the settings' time-out counts: the gateway sets its own line.
  explicit ModbusTcpMaster(LineSettings settings = {});
  ~ModbusTcpMaster() override;
  ModbusTcpMaster(const ModbusTcpMaster&) = delete;
  ModbusTcpMaster& operator=(const ModbusTcpMaster&) = delete;

  std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) override;
  void close() override;
  // Throws InvalidValueFailure: the gateway's line is set on the gateway.
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;

  std::vector<std::uint16_t> read_input_registers(const std::string& device, int slave, int first, int count);
  // Read Device Identification (function 43, MEI type 14) and Report Server
  // ID (function 17), as ModbusNode gives them: what the gateway passed on.
  NodeAnswer read_device_identification(const std::string& device, int slave, int read_code, int object_id);
  NodeAnswer report_server_id(const std::string& device, int slave);

 private:
  void connect(const std::string& device);
  // Sends `request` (a whole frame of transaction `transaction`) and
  // returns the PDU of its answer. Throws PortError, CommunicationFailure.
  mbap::Bytes exchange(int slave, std::uint16_t transaction, const mbap::Bytes& request);
  std::vector<std::uint16_t> exchange(int slave, int first, int count);
  NodeAnswer ask(const std::string& device, int slave, const mbap::Bytes& pdu);
  // The gateway's exception 10 or 11: the node is silent behind it.
  CommunicationFailure gateway_silence(int exception_code) const;

  LineSettings settings_;
  std::string device_;
  std::string gateway_;  // HOST:PORT, as the texts name it
  std::unique_ptr<NetworkConnection> connection_;
  mbap::Reader reader_;
  std::uint16_t transaction_ = 0;
};

}  // namespace boardscan
