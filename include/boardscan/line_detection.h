#pragma once
// The search for the line settings at which the nodes of an unknown bus
// answer (--detect).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

// How one line setting fared in the search for the bus's settings.
enum class SettingOutcome {
  answered,             // a node sent a valid frame of its own: registers, an exception, ...
  silent,               // nothing was heard
  heard_garbage,        // bytes were heard, but no valid frame (another speed or parity)
  heard_other_traffic,  // valid frames of other masters or nodes, but no answer
  refused,              // the port cannot take the setting (a pseudo-terminal has no parity)
};

struct SettingTried {
  LineSettings settings;
  SettingOutcome outcome = SettingOutcome::silent;
  bool operator==(const SettingTried&) const = default;
};

// What the search for the line settings found.
struct Detection {
  std::optional<LineSettings> found;  // none: no node answered at any setting
  int address = 0;                    // the address whose node answered, when found (0: none asked)
  std::vector<SettingTried> tried;    // every setting in the order tried, the one found last
  // Another master was heard before anything was sent: the settings were
  // found by listening alone, and its traffic shares the line with the scan.
  bool other_master = false;
};

// Where the search is: the setting being tried (its place among all of
// them, from 1) and the address being asked at it (its place in the list).
struct DetectionProgress {
  const LineSettings& settings;
  int setting_number = 0;
  int setting_count = 0;
  int address = 0;
  int address_number = 0;
  int address_count = 0;
};

// How long the search listens before it sends anything.
inline constexpr std::chrono::milliseconds listening_before_detection{1000};

// Finds the line settings at which a node answers on `port_name`. First it
// listens at the first setting the port takes for
// listening_before_detection, sending nothing: bytes heard then (frames, or
// the garbage another master talking at other settings makes of them) mean
// the line is in use, and the settings are found by listening alone, as
// listen_to_bus finds them (`other_master` set, `address` that of a node
// heard answering); no request is sent. Otherwise it tries the settings in
// turn, most common in installations first: `first` (the settings given),
// then boardscan's default 19200 8N1, then 9600 8N1, 19200 8E1 and 9600 8E1
// (9600 baud is the commonest factory setting, 19200 with even parity
// Modbus's own default), then 38400, 57600, 115200, 4800, 2400 and 1200 baud
// without parity and the same six with even parity, then 19200 and 9600
// with odd parity, then 19200 and 9600 with no parity and two stop bits
// (what Modbus asks for without parity); always 8 data bits besides
// `first`, none twice, each with the time-out and quiet gap of `first`, the
// time-out raised to the shortest in which a node can answer at its speed
// where that is longer. At each it asks the addresses (input registers 0 to
// 4, as the scan does) with a short time-out (the silence a node keeps
// before its answer and one character more),
// listening on between the requests and after the last one until the full
// time-out of the last has passed, until one sends a valid frame of its own
// (registers, an exception, another register count or an answer heard late).
// A setting where anything was heard is asked again with the full time-out.
// Bytes heard without a valid frame at some speed move the remaining
// settings at that speed to the front: a wrong parity or stop bit garbles
// bytes that way. A setting the port cannot take is skipped and named. A
// master that cannot listen (ModbusMaster::listen refuses) is asked with
// the full time-out at every setting, without listening first.
// `on_progress` (may be empty) hears of every request before it is sent,
// and of every setting listened to (address and address_count 0).
// When a setting is found the master stays at it, the full time-out in
// force and the port open, for the scan that follows; when none is, the
// master is put back to `first` (where the port takes it) and the port
// released. A PortFailure ends the search and reaches the caller, as does
// an InvalidValueFailure (an address outside 1 to 247, thrown before
// anything is sent; a master that cannot change its settings).
BOARDSCAN_API Detection detect_line_settings(const std::string& port_name, const std::vector<int>& addresses,
                                             const LineSettings& first, ModbusMaster& modbus,
                                             const std::function<void(const DetectionProgress&)>& on_progress);

}  // namespace boardscan
