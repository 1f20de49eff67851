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
#include "modbus/modbus_link.h"
#include "modbus_tcp/mbap.h"

namespace boardscan {

class NetworkConnection;

// Keeps the connection from the first handle until close() or destruction.
// One thread at a time.
class ModbusTcpMaster final : public modbus::Link {
 public:
  // Only the settings' time-out counts: the gateway sets its own line.
  explicit ModbusTcpMaster(LineSettings settings = {});
  ~ModbusTcpMaster() override;

  void close() override;
  // It only reads: the gateway sets and frames its line itself. Settings
  // with RS485 mode are refused when a node is opened.
  PortAbilities abilities(const std::string&) const override { return {}; }
  // Throw InvalidValueFailure: the gateway's line is set on the gateway.
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;
  Listened listen(const std::string& device, std::chrono::milliseconds duration,
                  const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) override;

  // A node handle's requests (modbus::Link) are what the gateway passes on.

 protected:
  void reach(const std::string& device) override { connect(device); }
  // Sends `request` with the MBAP header of a new transaction. The gateway's
  // exceptions 10 and 11 are a silent node, an answer of another function
  // other traffic.
  modbus::Bytes transact(const std::string& device, int slave, const modbus::Bytes& request) override;

 private:
  void connect(const std::string& device);
  // Sends `request` (a whole frame of transaction `transaction`) and
  // returns the PDU of its answer. Throws PortError, CommunicationFailure.
  mbap::Bytes exchange(int slave, std::uint16_t transaction, const mbap::Bytes& request);
  // The gateway's exception 10 or 11: the node is silent behind it.
  CommunicationFailure gateway_silence(int exception_code) const;

  std::string device_;
  std::string gateway_;  // HOST:PORT, as the texts name it
  std::unique_ptr<NetworkConnection> connection_;
  mbap::Reader reader_;
  std::uint16_t transaction_ = 0;
};

}  // namespace boardscan
