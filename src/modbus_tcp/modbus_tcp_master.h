#pragma once
// A Modbus master through a Modbus TCP gateway (modbus-tcp://HOST[:PORT]):
// the unit id is the slave address, the gateway frames the line itself.
// Its own exceptions 10 (no path) and 11 (the node did not respond) are a
// silent address, not a node's refusal. A gateway answers every request, in
// turn: an answer that comes after its time-out is matched by its
// transaction id and named its node's late answer, never taken for another's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include "modbus/modbus_link.h"
#include "modbus_tcp/mbap.h"

namespace boardscan {

class NetworkConnection;

// The time-out through a gateway when nobody gives one. Common gateways
// wait 1 s for a silent node (some 200 ms, a few 2 to 3 s) before they
// answer exception 11, and serve one request at a time: the master's
// time-out has to cover that wait, or every answer behind a silent node
// comes after its own time-out.
inline constexpr std::chrono::milliseconds gateway_response_timeout{3000};

// Keeps the connection from the first handle until close() or destruction.
// One thread at a time.
class ModbusTcpMaster final : public modbus::Link {
 public:
  // Only the settings' time-out counts: the gateway sets its own line.
  explicit ModbusTcpMaster(LineSettings settings = {});
  ~ModbusTcpMaster() override;

  void close() override;
  // It only reads: the gateway sets and frames its line itself. Its time-out
  // when none is given is gateway_response_timeout. Settings with RS485 mode
  // are refused when a node is opened.
  PortAbilities abilities(const std::string&) const override;
  // Throw InvalidValueFailure: the gateway's line is set on the gateway.
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;
  Listened listen(const std::string& device, std::chrono::milliseconds duration,
                  const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) override;
  // The nodes whose answers came after their time-out, heard while later
  // requests were made; with `collect`, first the answers still owed to
  // earlier requests, each waited for as long as the gateway's own wait may
  // last (the time-out, or gateway_response_timeout where that is longer).
  std::set<int> late_answers(bool collect) override;

  // A node handle's requests (modbus::Link) are what the gateway passes on.

 protected:
  void reach(const std::string& device) override { connect(device); }
  // Sends `request` with the MBAP header of a new transaction. The gateway's
  // exceptions 10 and 11 are a silent node, an answer for another unit or of
  // another function other traffic.
  modbus::Bytes transact(const std::string& device, int slave, const modbus::Bytes& request) override;

 private:
  void connect(const std::string& device);
  // Sends `request` (a PDU) to `slave` and returns the PDU of its answer.
  // Throws PortError, CommunicationFailure.
  mbap::Bytes exchange(int slave, const mbap::Bytes& request);
  // Takes what came in `received` bytes; the answer to the request being made,
  // when it is among them.
  std::optional<mbap::Frame> take(std::span<const std::uint8_t> received, int slave);
  // Waits for the answers owed to earlier requests. Throws PortError.
  void collect_owed();
  // A failure of the request being made, with the late answers heard meanwhile.
  CommunicationFailure failure(const std::string& description, FailureKind kind);

  std::string device_;
  std::string gateway_;  // HOST:PORT, as the texts name it
  std::unique_ptr<NetworkConnection> connection_;
  mbap::Reader reader_;
  mbap::Requests requests_;
  std::set<int> late_heard_;
};

}  // namespace boardscan
