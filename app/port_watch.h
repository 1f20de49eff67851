#pragma once
// The Modbus master of a scan whose port was named on the command line,
// watched for the port itself failing: a script must be able to tell a bus
// that was scanned from one that was never heard.

#include <boardscan/modbus_master.h>

namespace boardscan {

class PortWatch final : public ModbusMaster {
 public:
  explicit PortWatch(ModbusMaster& master) : master_(master) {}

  std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) override;
  void close() override { master_.close(); }
  std::set<int> late_answers(bool collect) override { return master_.late_answers(collect); }
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;
  Listened listen(const std::string& device, std::chrono::milliseconds duration,
                  const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) override;
  std::size_t times_other_master_heard() const override { return master_.times_other_master_heard(); }
  std::size_t times_echo_heard() const override { return master_.times_echo_heard(); }

  // Whether a PortFailure passed through: the port could not be opened, or
  // failed while in use.
  bool port_failed() const { return port_failed_; }

 private:
  friend class WatchedNode;
  ModbusMaster& master_;
  bool port_failed_ = false;
};

}  // namespace boardscan
