#pragma once
// The real platform's Modbus master: each port name goes to the link that
// reaches it, a Modbus TCP gateway (modbus-tcp://) to the Modbus TCP master,
// every other port (a device, tcp://, rfc2217://) to the RTU master.

#include <optional>
#include <string>

#include <boardscan/modbus_master.h>
#include "serial/network_address.h"

namespace boardscan {

class LinkChoice final : public ModbusMaster {
 public:
  LinkChoice(ModbusMaster& serial_line, ModbusMaster& gateway) : serial_line_(serial_line), gateway_(gateway) {}

  PortAbilities abilities(const std::string& device) const override;
  std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) override;
  void close() override;
  // Both links' late answers: only the one in use has any.
  std::set<int> late_answers(bool collect) override;
  bool use_line_settings(const std::string& device, const LineSettings& settings) override;
  Listened listen(const std::string& device, std::chrono::milliseconds duration,
                  const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on) override;
  std::size_t times_other_master_heard() const override {
    return serial_line_.times_other_master_heard() + gateway_.times_other_master_heard();
  }
  std::size_t times_echo_heard() const override {
    return serial_line_.times_echo_heard() + gateway_.times_echo_heard();
  }

  // Whether a program observes the exchanges: a port whose exchanges cannot
  // be shown is then refused.
  void observed(bool observed) { observed_ = observed; }

  // Whether `device` names a Modbus TCP gateway.
  static bool gateway(const std::string& device);
  // The mistake in a name that has the form of a URL ("scheme://...") but
  // none that a link can use; none for any other name.
  static std::optional<std::string> name_mistake(const std::string& device);
  // Where a port name on the network leads; none for any other name.
  static std::optional<HostAndPort> endpoint(const std::string& device);

 private:
  // The link for `device`; the other one lets its port go.
  ModbusMaster& link_for(const std::string& device);

  ModbusMaster& serial_line_;
  ModbusMaster& gateway_;
  bool observed_ = false;
};

}  // namespace boardscan
