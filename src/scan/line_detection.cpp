#include "scan/line_detection.h"

#include <algorithm>
#include <string>

#include <boardscan/failures.h>
#include <boardscan/scan.h>
#include "scan/slave_addresses.h"

namespace boardscan {

namespace {

constexpr int first_register = 0;
constexpr int register_count = 5;

LineSettings setting(const LineSettings& first, int baud, Parity parity, int stop_bits) {
  LineSettings line = first;
  line.baud = baud;
  line.data_bits = 8;
  line.parity = parity;
  line.stop_bits = stop_bits;
  line.response_timeout = std::max(first.response_timeout, shortest_response_timeout(line));
  return line;
}

bool same_framing(const LineSettings& a, const LineSettings& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

// What one exchange at a setting tells about it.
SettingOutcome outcome_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::exception:
    case FailureKind::wrong_count:
    case FailureKind::late_answer: return SettingOutcome::answered;
    case FailureKind::garbled:
    case FailureKind::broke_off: return SettingOutcome::heard_garbage;
    case FailureKind::other_traffic: return SettingOutcome::heard_other_traffic;
    case FailureKind::no_answer:
    case FailureKind::unknown:
    case FailureKind::port: break;
  }
  return SettingOutcome::silent;
}

// Of two things heard at one setting, the one that says more about it.
SettingOutcome stronger(SettingOutcome a, SettingOutcome b) {
  const auto weight = [](SettingOutcome outcome) {
    switch (outcome) {
      case SettingOutcome::answered: return 3;
      case SettingOutcome::heard_garbage: return 2;
      case SettingOutcome::heard_other_traffic: return 1;
      case SettingOutcome::silent:
      case SettingOutcome::refused: break;
    }
    return 0;
  };
  return weight(b) > weight(a) ? b : a;
}

// Asks one address at the settings in force; a PortFailure ends the search.
SettingOutcome probe(const std::string& port_name, int address, ModbusMaster& modbus) {
  try {
    (void)modbus.open_node(port_name, address)->read_input_registers(first_register, register_count);
    return SettingOutcome::answered;
  } catch (const PortFailure&) {
    throw;
  } catch (const CommunicationFailure& failure) {
    // A late answer of any node says that nodes talk at these settings.
    if (!failure.late_answers_heard().empty()) return SettingOutcome::answered;
    return outcome_of(failure.kind());
  }
}

}  // namespace

std::vector<LineSettings> detection_order(const LineSettings& first) {
  std::vector<LineSettings> order = {first};
  const auto add = [&](int baud, Parity parity, int stop_bits) {
    const LineSettings line = setting(first, baud, parity, stop_bits);
    if (!same_framing(line, first)) order.push_back(line);
  };
  add(19200, Parity::none, 1);
  add(9600, Parity::none, 1);
  add(19200, Parity::even, 1);
  add(9600, Parity::even, 1);
  for (const Parity parity : {Parity::none, Parity::even}) {
    for (const int baud : {38400, 57600, 115200, 4800, 2400, 1200}) add(baud, parity, 1);
  }
  add(19200, Parity::odd, 1);
  add(9600, Parity::odd, 1);
  add(19200, Parity::none, 2);
  add(9600, Parity::none, 2);
  return order;
}

std::vector<LineSettings> steered_to_speed(const std::vector<LineSettings>& remaining, int baud) {
  std::vector<LineSettings> steered = remaining;
  (void)std::stable_partition(steered.begin(), steered.end(),
                              [baud](const LineSettings& line) { return line.baud == baud; });
  return steered;
}

Detection detect_line_settings(const std::string& port_name, const std::vector<int>& addresses,
                               const LineSettings& first, ModbusMaster& modbus,
                               const std::function<void(const DetectionProgress&)>& on_progress) {
  // The whole list is checked before anything is sent, as the scan checks it.
  check_slave_addresses(addresses);
  Detection detection;
  std::vector<LineSettings> remaining = detection_order(first);
  const int setting_count = static_cast<int>(remaining.size());
  const int address_count = static_cast<int>(addresses.size());
  try {
    while (!remaining.empty()) {
      const LineSettings line = remaining.front();
      remaining.erase(remaining.begin());
      const int setting_number = static_cast<int>(detection.tried.size()) + 1;
      if (!modbus.use_line_settings(port_name, line)) {
        detection.tried.push_back({line, SettingOutcome::refused});
        continue;
      }
      SettingOutcome outcome = SettingOutcome::silent;
      for (int index = 0; index < address_count; ++index) {
        const int address = addresses[static_cast<std::size_t>(index)];
        if (on_progress) on_progress({line, setting_number, setting_count, address, index + 1, address_count});
        const SettingOutcome heard = probe(port_name, address, modbus);
        if (heard == SettingOutcome::answered) {
          detection.found = line;
          detection.address = address;
        }
        outcome = stronger(outcome, heard);
        if (detection.found) break;
      }
      detection.tried.push_back({line, outcome});
      if (detection.found) return detection;
      if (outcome == SettingOutcome::heard_garbage) remaining = steered_to_speed(remaining, line.baud);
    }
    // Nothing answered: the master goes back to the settings it began with.
    (void)modbus.use_line_settings(port_name, first);
  } catch (...) {
    modbus.close();
    throw;
  }
  modbus.close();
  return detection;
}

}  // namespace boardscan
