#pragma once
// What a node holds: the blocks of coils, discrete inputs, holding and
// input registers it answers, found with few reads. The search itself is a
// step function fed with answers (RegisterMapSearch, no I/O); map_registers
// runs it over a Modbus master. Reading can have side effects on a few
// devices (registers cleared on read): the search reads every block it
// reports.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

// The functions a map holds, in the order it lists them.
inline constexpr std::array<ReadFunction, 4> map_functions = {
    ReadFunction::coils, ReadFunction::discrete_inputs, ReadFunction::holding_registers,
    ReadFunction::input_registers};

// Addresses `first` to `last`, both included.
struct AddressRange {
  int first = 0;
  int last = 0;
  int size() const { return last - first + 1; }
  bool operator==(const AddressRange&) const = default;
};

// What the search is asked.
struct MapSettings {
  AddressRange range{0, 9999};  // --map-range, within 0 to 65535
  // One probe every `step` addresses where nothing is known: every block of
  // at least `step` addresses is found with its exact edges (1: every
  // address). 1 to 125.
  int step = 8;
};

inline constexpr int most_map_step = 125;

// Why a range could not be told present or absent: a failure that stayed
// when the read was asked once more, or an exception other than those that
// say "not there" (exception 4, a gateway's 10 and 11, ...).
struct MapUnknownReason {
  FailureKind kind = FailureKind::unknown;
  int exception_code = 0;  // kind exception
  std::string text;        // the failure, as its master named it
  bool operator==(const MapUnknownReason&) const = default;
};

struct MapUnknown {
  AddressRange range;
  MapUnknownReason reason;
};

// One function's part of the map.
struct FunctionMap {
  ReadFunction function = ReadFunction::coils;
  // The node refused the function's first read with exception 1.
  bool absent = false;
  std::vector<AddressRange> blocks;    // ascending, apart from each other
  std::vector<MapUnknown> unknown;     // ascending, none within a block
  // The last address of the range the search has been through: the
  // range's last once the function is done; below its first (-1 below 0)
  // when the search ended before the function was begun.
  int searched_to = -1;
  // Functions 3 and 4: the values read, by address (every address of a
  // block was read at least once).
  std::map<int, std::uint16_t> values;
};

struct BOARDSCAN_API RegisterMap {
  int slave = 0;
  MapSettings settings;
  std::array<FunctionMap, 4> functions{};  // in map_functions' order
  int requests = 0;
  bool complete = false;  // false: ended before the search was done (Ctrl+C)

  const FunctionMap& of(ReadFunction function) const;
  // Holding and input registers hold the same blocks, with the same
  // values wherever both were read: one map seen through two functions.
  bool mirrored() const;
};

// One read the search asks for.
struct MapRequest {
  ReadFunction function = ReadFunction::coils;
  int first = 0;
  int count = 1;
  bool operator==(const MapRequest&) const = default;
};

// What came of a read.
struct MapVerdict {
  enum class Kind {
    read,       // answered with the values asked
    exception,  // refused with exception_code
    failed,     // no answer, a broken one, ...: `reason`
  };
  Kind kind = Kind::read;
  int exception_code = 0;
  std::vector<std::uint16_t> registers;  // read, functions 3 and 4
  MapUnknownReason reason;               // failed
};

// The search as a step function: next() says the read to make, answer()
// takes what came of it, until next() says none. No I/O: a test feeds it a
// table of maps.
class BOARDSCAN_API RegisterMapSearch {
 public:
  // Throws InvalidValueFailure for a range outside 0 to 65535 or a step
  // outside 1 to 125.
  RegisterMapSearch(int slave, const MapSettings& settings);
  // The next read, none when the map is done.
  std::optional<MapRequest> next() const;
  // What came of the read next() said.
  void answer(const MapVerdict& verdict);
  // The map so far; complete once next() says none.
  RegisterMap map() const;
  // Reads made so far.
  int requests() const { return requests_; }

 private:
  enum class Phase { first, probe, left_edge, right_edge, done };
  struct Cursor {
    Phase phase = Phase::first;
    int absent = -1;       // probe: the last address known absent (or range.first - 1)
    int known_first = 0;   // the block being followed: its first address known present
    int known_last = 0;    // and its last
    int edge_low = 0;      // left_edge: the block begins at edge_low or after
    int edge_high = 0;     // right_edge: the block ends at edge_high or before
    int limit_registers = 0;  // the most a read may ask, lowered by exception 3
    bool retried = false;  // the read of next() failed once already
    std::optional<MapUnknown> open_unknown;  // not yet closed by an address proven
  };

  int limit() const;
  void failed(const MapRequest& request, const MapUnknownReason& reason);
  void close_unknown(int before);
  void end_function();
  void add_block(int first, int last);
  void after_block();
  void start_right_edge();
  void probe_from(int absent);

  MapSettings settings_;
  std::size_t function_ = 0;
  Cursor at_;
  RegisterMap map_;
  int requests_ = 0;
};

// About how many reads a map of `settings` takes: a probe every step over
// the range for each function (an absent function takes one).
BOARDSCAN_API int map_request_estimate(const MapSettings& settings);

// How far a map has got.
struct MapProgress {
  int slave = 0;
  int requests = 0;
  int estimate = 0;
  ReadFunction function = ReadFunction::coils;
  int address = 0;  // the first address of the last read
};

// Maps `slave` behind `device` through `master`: each read of the search
// made through a node handle, a failure of a read asked once more.
// `go_on` (may be empty) hears the progress after each read and ends the
// search early by returning false: the map so far, not complete, comes
// back. Throws CommunicationFailure (a PortFailure) when the port cannot be
// opened or fails, InvalidValueFailure as RegisterMapSearch does or for a
// master that cannot read these functions.
BOARDSCAN_API RegisterMap map_registers(const std::string& device, int slave, const MapSettings& settings,
                                        ModbusMaster& master,
                                        const std::function<bool(const MapProgress&)>& go_on = {});

// "coils", "discrete inputs", "holding registers", "input registers"
BOARDSCAN_API const char* function_text(ReadFunction function);

// The maps of the nodes asked on one port (--map), with the port.
struct MapReport {
  std::string tool_version;
  std::string device;
  std::optional<std::string> description;
  LineSettings settings;
  bool line_driven = true;  // the settings frame the line (not a gateway's)
  std::optional<std::chrono::system_clock::time_point> started{};
  MapSettings map_settings;
  std::vector<RegisterMap> maps;  // one per address asked, in order
  bool interrupted = false;       // Ctrl+C ended the search: the maps so far
};

}  // namespace boardscan
