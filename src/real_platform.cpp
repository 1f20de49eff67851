/*
 * Assembles the real console, input, port directory and Modbus masters into one Platform, and
 * answers questions about port names without needing that assembly. The serial and gateway masters
 * get the same settings and are joined by LinkChoice. Observers of exchanges and of listening are
 * handed to the serial master.
 */
#include <boardscan/real_platform.h>

#include <algorithm>
#include <cctype>

#include "link_choice.h"
#include "modbus_tcp/modbus_tcp_master.h"
#include "rtu/exchange_trace.h"
#include "rtu/rtu_master.h"
#include "serial/system_port_directory.h"
#include "sleep_pause.h"
#include "terminal/ansi_console.h"
#include "terminal/colour_setup.h"
#include "terminal/stream_line_input.h"

namespace boardscan {

// Members are built in declaration order: modbus takes rtu and gateway, and platform takes the
// five before it, so both must stay below what they use.
struct RealPlatform::Parts {
  Parts(LineSettings settings, ColourChoice colours) : console(colours), rtu(settings), gateway(settings) {}

  AnsiConsole console;
  StreamLineInput input;
  SystemPortDirectory ports;
  RtuMaster rtu;
  ModbusTcpMaster gateway;
  LinkChoice modbus{rtu, gateway};
  SleepPause pause;
  Platform platform{console, input, ports, modbus, pause};
};

RealPlatform::RealPlatform(LineSettings settings, std::optional<ColourChoice> colours)
    : parts_(std::make_unique<Parts>(settings, colours.value_or(chosen_colours()))) {}

// Defaulted here because deleting Parts needs its complete type.
RealPlatform::~RealPlatform() = default;

Platform& RealPlatform::platform() { return parts_->platform; }

PortAbilities port_abilities(const std::string& port) {
  RtuMaster serial_line;
  ModbusTcpMaster gateway;
  return LinkChoice(serial_line, gateway).abilities(port);
}

std::optional<std::string> port_name_mistake(const std::string& port) { return LinkChoice::name_mistake(port); }

std::optional<std::string> port_endpoint(const std::string& port) {
  auto where = LinkChoice::endpoint(port);
  if (!where) return std::nullopt;
  // Host names ignore case, so GW1 and gw1 must give the same text.
  std::transform(where->host.begin(), where->host.end(), where->host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host_and_port(*where);
}

void RealPlatform::observe_exchanges(std::function<void(const ExchangeRecord&)> observer) {
  parts_->modbus.observed(static_cast<bool>(observer));
  // An empty observer must not reach the lambda below: the wrapper would count as set and throw
  // std::bad_function_call at the first exchange.
  if (!observer) {
    parts_->rtu.observe_exchanges(nullptr);
    return;
  }
  parts_->rtu.observe_exchanges(
      [observer = std::move(observer)](const RtuExchange& exchange) { observer(exchange_record(exchange)); });
}

void RealPlatform::observe_listening(std::function<void(const HeardFrames&)> observer) {
  parts_->rtu.observe_listening(std::move(observer));
}

}  // namespace boardscan
