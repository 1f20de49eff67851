/*
 * Finds the settings at which nodes on a line answer, by trying a list of settings in turn. At the
 * first setting the port takes it listens before it sends; anything heard means another master may
 * be at work, and the search goes on by listening alone. Otherwise it asks the addresses at each
 * setting, and what was heard there decides whether they are asked again and which settings come
 * next. When a search by requests succeeds, the port stays open at the settings found; when it
 * fails or throws, the master is closed.
 */
#include "scan/line_detection.h"

#include <algorithm>
#include <utility>
#include <string>

#include <boardscan/failures.h>
#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include "scan/bus_listening.h"
#include "modbus/character_time.h"
#include "modbus/pdu.h"
#include "scan/heard_frames.h"
#include "scan/slave_addresses.h"

namespace boardscan {

namespace {

constexpr int first_register = 0;
constexpr int register_count = 5;

// Keeps the time-out of `first` unless this framing needs a longer one, so a slow speed is not
// given up too early.
LineSettings setting(const LineSettings& first, int baud, Parity parity, int stop_bits) {
  LineSettings line = first;
  line.baud = baud;
  line.data_bits = 8;
  line.parity = parity;
  line.stop_bits = stop_bits;
  line.response_timeout = std::max(first.response_timeout, shortest_response_timeout(line));
  return line;
}

// The time-out is left out on purpose: setting() may have raised it, and the same framing would
// then be tried twice.
bool same_framing(const LineSettings& a, const LineSettings& b) {
  return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

// What one exchange at a setting tells about it.
SettingOutcome outcome_of(FailureKind kind) {
  // An exception, a wrong count or a late answer still means that a node was understood at this
  // setting, so each is as good as a proper answer here.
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
  // On equal weight the earlier outcome stays. Garbage and other traffic heard at one setting give
  // garbage in either order, 2 against 1.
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
  // The registers read are thrown away: that an answer came is all that matters.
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

// `first` leads exactly as given, and its framing is skipped further on. The list below names 20
// framings, so there are 20 settings when `first` is one of them and 21 when it is not.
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

std::chrono::milliseconds quick_response_timeout(const LineSettings& settings) {
  if (settings.baud <= 0) return settings.response_timeout;
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(modbus::soonest_answer(settings)),
                  settings.response_timeout);
}

// The order within both groups is kept: 9600 even, 19200 even, 38400 none, 19200 odd, steered to
// 19200, become 19200 even, 19200 odd, 9600 even, 38400 none.
std::vector<LineSettings> steered_to_speed(const std::vector<LineSettings>& remaining, int baud) {
  std::vector<LineSettings> steered = remaining;
  (void)std::stable_partition(steered.begin(), steered.end(),
                              [baud](const LineSettings& line) { return line.baud == baud; });
  return steered;
}

namespace {

// What listening after the quick requests heard: an answer of an address
// asked (found), anything else heard, or nothing.
struct HeardAfter {
  std::optional<int> answered_by;
  SettingOutcome outcome = SettingOutcome::silent;
};

HeardAfter heard_after_requests(const Listened& listened, const std::vector<int>& asked) {
  HeardAfter after;
  for (const HeardFrame& frame : listened.frames) {
    const bool valid = valid_frame(frame);
    // The length is tested before the address and function bytes are read. A frame the listener
    // could not place counts as well, because its request went out before this listening began.
    const bool ours = valid && frame.bytes.size() >= 2 && modbus::function_of(frame.bytes[1]) == modbus::read_input_registers &&
                      std::find(asked.begin(), asked.end(), frame.bytes[0]) != asked.end() &&
                      frame.role != HeardRole::request;
    if (ours && !after.answered_by) after.answered_by = frame.bytes[0];
    after.outcome = stronger(after.outcome, valid ? SettingOutcome::heard_other_traffic : SettingOutcome::heard_garbage);
  }
  // The loop rates even our own answer as other traffic, so the outcome has to be raised here.
  if (after.answered_by) after.outcome = SettingOutcome::answered;
  return after;
}

// Whether the line is in use: anything heard at the settings in force
// before a request was sent. None: the master cannot listen.
// `on_listening` hears, once, that the master is listening.
std::optional<bool> line_in_use(const std::string& port_name, ModbusMaster& modbus,
                                const std::function<void()>& on_listening) {
  try {
    bool told = false;
    bool heard_frames = false;
    const Listened heard = modbus.listen(port_name, listening_before_detection,
                                         [&](std::chrono::milliseconds, std::span<const HeardFrame> placed) {
                                           // exchange returns the old value, so the callback runs
                                           // on the first call alone.
                                           if (!std::exchange(told, true) && on_listening) on_listening();
                                           heard_frames = heard_frames || !placed.empty();
                                           return true;
                                         });
    // Either sign is enough: a frame of any role handed over on the way, garbage included, or an
    // outcome other than silent.
    return heard_frames || listening_outcome(heard) != SettingOutcome::silent;
  } catch (const PortFailure&) {
    throw;
  } catch (const InvalidValueFailure&) {
    return std::nullopt;
  }
}

// The search by listening alone, on a line another master uses.
Detection detect_by_listening(const std::string& port_name, const LineSettings& first, ModbusMaster& modbus,
                              const std::function<void(const DetectionProgress&)>& on_progress) {
  std::function<bool(const ListeningProgress&)> go_on;
  if (on_progress) {
    // Always goes on, so showing progress cannot end the listening. The zeros stand for the
    // address, since none is asked.
    go_on = [&](const ListeningProgress& now) {
      on_progress({now.settings, now.setting_number, now.setting_count, 0, 0, 0});
      return true;
    };
  }
  const BusListening heard = listen_to_bus(port_name, first, false, std::chrono::milliseconds{0}, modbus, go_on);
  Detection detection;
  detection.other_master = true;
  detection.tried = heard.tried;
  detection.found = heard.settings;
  for (const AddressHeard& address : heard.addresses) {
    // Takes the first address that was heard answering; one that only had requests sent to it is
    // passed over.
    if (address.answers > 0 && detection.address == 0) detection.address = address.address;
  }
  // The scan that follows finds the master there, the port open.
  if (detection.found && !modbus.use_line_settings(port_name, *detection.found)) detection.found.reset();
  return detection;
}

}  // namespace

Detection detect_line_settings(const std::string& port_name, const std::vector<int>& addresses,
                               const LineSettings& first, ModbusMaster& modbus,
                               const std::function<void(const DetectionProgress&)>& on_progress) {
  // The whole list is checked before anything is sent, as the scan checks it.
  check_slave_addresses(addresses);
  Detection detection;
  std::vector<LineSettings> remaining = detection_order(first);
  const int setting_count = static_cast<int>(remaining.size());
  const int address_count = static_cast<int>(addresses.size());
  std::optional<bool> can_listen;  // known once the port has taken a setting
  try {
    while (!remaining.empty()) {
      // A copy, because the next line erases the element it comes from.
      const LineSettings line = remaining.front();
      remaining.erase(remaining.begin());
      // Each pass adds one entry to `tried`, refused settings included, so the number stays right
      // when the remaining ones are reordered.
      const int setting_number = static_cast<int>(detection.tried.size()) + 1;
      if (!modbus.use_line_settings(port_name, line)) {
        detection.tried.push_back({line, SettingOutcome::refused});
        continue;
      }
      if (!can_listen) {
        const std::optional<bool> in_use = line_in_use(port_name, modbus, [&] {
          if (on_progress) on_progress({line, setting_number, setting_count, 0, 0, 0});
        });
        // A master that cannot listen gives an empty answer. The search then goes on without the
        // quick round, which relies on listening to catch slow answers.
        can_listen = in_use.has_value();
        // Leaves before any request has been sent, so as not to disturb the other master's
        // exchanges.
        if (in_use.value_or(false)) return detect_by_listening(port_name, first, modbus, on_progress);
      }
      // Quick requests, listening on after them, where the master can listen;
      // then the full time-out where anything was heard.
      LineSettings quick = line;
      quick.response_timeout = quick_response_timeout(line);
      const bool quick_first = *can_listen && quick.response_timeout < line.response_timeout;
      SettingOutcome outcome = SettingOutcome::silent;
      // May run twice at one setting. It stops at the first answer, and `outcome` gathers the
      // strongest thing heard over both rounds.
      const auto ask_all = [&] {
        for (int index = 0; index < address_count && !detection.found; ++index) {
          const int address = addresses[static_cast<std::size_t>(index)];
          if (on_progress) on_progress({line, setting_number, setting_count, address, index + 1, address_count});
          const SettingOutcome heard = probe(port_name, address, modbus);
          if (heard == SettingOutcome::answered) {
            detection.found = line;
            detection.address = address;
          }
          outcome = stronger(outcome, heard);
        }
      };
      if (quick_first && modbus.use_line_settings(port_name, quick)) {
        ask_all();
        // With a full time-out of 1000 ms and a quick one of 20 ms, this listens for 980 ms.
        if (!detection.found && address_count > 0) {
          // The last address asked has the rest of the full time-out.
          const HeardAfter after = heard_after_requests(
              modbus.listen(port_name, line.response_timeout - quick.response_timeout, nullptr), addresses);
          if (after.answered_by) {
            detection.found = line;
            detection.address = *after.answered_by;
          }
          outcome = stronger(outcome, after.outcome);
        }
        (void)modbus.use_line_settings(port_name, line);
        // Runs after the full time-out is back in force. A silent setting is spared this round:
        // ten addresses then cost about 10 times 20 plus 980 ms, 1180 ms of waiting, instead of
        // 10000.
        if (!detection.found && outcome != SettingOutcome::silent) ask_all();
      } else {
        ask_all();
      }
      detection.tried.push_back({line, outcome});
      if (detection.found) return detection;
      // Garbage can come from the right speed with the wrong parity or stop bits, so the other
      // framings of this speed are tried next.
      if (outcome == SettingOutcome::heard_garbage) remaining = steered_to_speed(remaining, line.baud);
    }
    // Nothing answered: the master goes back to the settings it began with.
    (void)modbus.use_line_settings(port_name, first);
  } catch (...) {
    // Also reached when a progress callback throws; the port must not stay open at a setting that
    // was merely being tried.
    modbus.close();
    throw;
  }
  modbus.close();
  return detection;
}

}  // namespace boardscan
