#pragma once
// The bus scan: polls Modbus slave addresses (1 to 16 unless told others) on
// one serial port and reports, for every node that answers, its registers
// and the boards it carries; the register table it shows them in; and the
// search for the line settings at which the nodes of an unknown bus answer;
// and the comparison with the installation expected, read from its plan.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boardscan/colour_console.h>
#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include <boardscan/platform.h>

namespace boardscan {

enum class BoardKind { analog_input, analog_output };

// What a board-data register says about the board in one slot of a node.
struct BOARDSCAN_API BoardReport {
  BoardKind kind;
  std::string board_address;  // two binary digits, "00" to "11"
  // "Analog input board at address:" or "Analog output board at address:"
  std::string message() const;
  bool operator==(const BoardReport&) const = default;
};

// Values 0 to 7 describe a board: bit 0 is its type, bits 2 and 1 its
// address. Any larger value describes none.
BOARDSCAN_API std::optional<BoardReport> decode_board(std::uint16_t value);

// One object of a node's device identification: its id (0 VendorName,
// 1 ProductCode, 2 MajorMinorRevision, ...) and its value as the node sent it.
struct IdentificationObject {
  int id = 0;
  std::string value;
  bool operator==(const IdentificationObject&) const = default;
};

// The object's name: VendorName, ProductCode, MajorMinorRevision, VendorUrl,
// ProductName, ModelName, UserApplicationName for ids 0 to 6, "0xNN" for
// the others. object_id_of_name reads either back; none for another name.
BOARDSCAN_API std::string identification_object_name(int id);
BOARDSCAN_API std::optional<int> object_id_of_name(const std::string& name);

// What a node said of itself when asked (--identify).
enum class IdentificationKind {
  objects,    // it answered Read Device Identification (function 43): `objects`
  server_id,  // it refused that, and answered Report Server ID (function 17): `server_id`
  none,       // it refused both, or the master cannot ask
  failed,     // no usable answer: `failure` says why; the objects read before it are kept
};

struct DeviceIdentification {
  IdentificationKind kind = IdentificationKind::none;
  std::vector<IdentificationObject> objects;  // in the order the node sent them, each id once
  std::vector<std::uint8_t> server_id;        // what follows function 17's byte count
  std::string failure;                        // why, for `failed`
  bool operator==(const DeviceIdentification&) const = default;
};

// What the scan found out about one slave address, before it is shown.
struct NodeResult {
  int address = 0;                        // the slave address, 1 to 247
  std::vector<std::uint16_t> registers;   // input registers 0 to 4 when the node answered
  std::vector<BoardReport> boards;        // what registers 1 to 4 describe, in register order
  std::optional<std::string> failure;     // why the address stayed silent; none when it answered
  FailureKind reason = FailureKind::unknown;  // the kind of that failure, when there is one
  // Who the node says it is, when the scan asked (an answering node only).
  std::optional<DeviceIdentification> identification{};

  bool answered() const { return !failure; }
};

// Asks `node` who it is: Read Device Identification of the basic objects
// (read code 1), following "more follows" to the next object until the node
// says it is done; when it refuses function 43 (exception 1), Report Server
// ID. Each answer costs one exchange. A node that refuses both, or a master
// that cannot ask (InvalidValueFailure), gives `none`; no answer, or one
// that cannot be read, gives `failed`. Never throws a CommunicationFailure.
BOARDSCAN_API DeviceIdentification identify_node(ModbusNode& node);

// The addresses a scan asks when nobody says otherwise: 1 to 16.
BOARDSCAN_API std::vector<int> default_addresses();

// Reads input registers 0 to 4 of each address in turn and hands each
// address's result to `on_result` as soon as it is known (after the pause
// that follows a successful read). Returns one result per address, in the
// order of `addresses` (1 to 16 without them); no address, no result.
// Communication failures become the result of their address; a late answer
// heard while a later address is asked turns the late address's result
// (already handed over) into a late_answer in the results returned; an
// InvalidValueFailure ends the scan and reaches the caller. An address
// outside 1 to 247 among `addresses` is one, thrown before anything is sent.
// The port is released when the scan ends.
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result);
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                                 Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result);

// What a scan asks each node besides its registers.
struct ScanRequests {
  // After a node's registers, identify_node, before the pause that follows:
  // one more exchange per answering node whose objects fit in one answer,
  // one per "more follows", one for function 17 where 43 is refused.
  bool identify = false;
};
BOARDSCAN_API std::vector<NodeResult> scan_nodes(const std::string& port_name, const std::vector<int>& addresses,
                                                 Platform& platform,
                                                 const std::function<void(const NodeResult&)>& on_result,
                                                 const ScanRequests& requests);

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

// The settings to try, most common in installations first: `first` (the
// settings given), then boardscan's default 19200 8N1, then 9600 8N1,
// 19200 8E1 and 9600 8E1 (9600 baud is the commonest factory setting, 19200
// with even parity Modbus's own default), then 38400, 57600, 115200, 4800,
// 2400 and 1200 baud without parity and the same six with even parity,
// then 19200 and 9600 with odd parity, then 19200 and 9600 with no parity
// and two stop bits (what Modbus asks for without parity). Always 8 data
// bits besides `first`; none twice. Each keeps the time-out and quiet gap
// of `first`, the time-out raised to the shortest in which a node can
// answer at its speed where that is longer.
BOARDSCAN_API std::vector<LineSettings> detection_order(const LineSettings& first);

// Finds the line settings at which a node answers on `port_name`. First it
// listens at the first setting the port takes for
// listening_before_detection, sending nothing: bytes heard then (frames, or
// the garbage another master talking at other settings makes of them) mean
// the line is in use, and the settings are found by listening alone, as
// listen_to_bus finds them (`other_master` set, `address` that of a node
// heard answering); no request is sent. Otherwise, at each setting of
// detection_order(first), in turn, it asks the addresses (input registers
// 0 to 4, as the scan does) with a short time-out (quick_response_timeout),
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
inline constexpr std::chrono::milliseconds listening_before_detection{1000};

// The time-out of the quick requests of the search at `settings`: the
// silence a node keeps before its answer (3.5 characters of 11 bits, at
// least 1.75 ms) and one character more, rounded up to the millisecond;
// never more than the settings' own.
BOARDSCAN_API std::chrono::milliseconds quick_response_timeout(const LineSettings& settings);

BOARDSCAN_API Detection detect_line_settings(const std::string& port_name, const std::vector<int>& addresses,
                                             const LineSettings& first, ModbusMaster& modbus,
                                             const std::function<void(const DetectionProgress&)>& on_progress);

// A request another master sent, as heard: the address, the function code
// and, for the functions that read or write a run of registers or coils
// (1 to 4, 15, 16), the first and how many; with how often it was heard.
struct RequestHeard {
  int address = 0;  // 0: a broadcast
  int function = 0;
  std::optional<int> first;
  std::optional<int> count;
  int times = 0;
  bool operator==(const RequestHeard&) const = default;
};

// What was heard of one slave address on a line in use.
struct AddressHeard {
  int address = 0;
  int requests = 0;        // requests to it
  int answers = 0;         // its answers, exceptions included
  std::vector<int> exception_codes;  // each exception it answered, in the order heard
  int unanswered = 0;      // requests followed by another frame or silence, not by its answer
  int broken_answers = 0;  // its answers cut short or garbled
  // Of its answers, how long after the request's end they began: least,
  // median and most (zero without answers).
  std::chrono::microseconds least{};
  std::chrono::microseconds median{};
  std::chrono::microseconds most{};
  bool operator==(const AddressHeard&) const = default;
};

// A line in use, as heard without sending.
struct BusListening {
  // The settings at which valid frames were heard; none: nothing heard
  // anywhere (or, with the settings given, nothing heard at them).
  std::optional<LineSettings> settings;
  bool certain = false;         // a request and its answer were heard at them
  bool settings_given = false;  // they were given, not searched for
  std::vector<SettingTried> tried;  // each setting listened to in the search, in order
  std::chrono::milliseconds listened{};  // how long the line was listened to at the settings
  bool interrupted = false;     // the listening was ended early (Ctrl+C)
  std::vector<RequestHeard> requests;    // each distinct request, in the order first heard
  std::vector<AddressHeard> addresses;   // each address asked or answering, ascending
  int unplaced_frames = 0;      // valid frames that are neither a request nor its answer
  std::size_t garbled_bytes = 0;  // bytes that formed no valid frame
  std::size_t bytes_not_kept = 0;  // bytes of a flood heard but not kept
};

// What listening at one setting says of it: answered when a request and its
// answer were heard, or valid frames outnumbering the bursts of bytes that
// form none (at another speed such bytes now and then form a frame whose CRC
// holds; an answer broken after its request, and a burst at either end of
// the listening, which the start or the end may have cut, do not count);
// heard_garbage when anything else was heard, silent without bytes.
BOARDSCAN_API SettingOutcome listening_outcome(const Listened& listened);

// Adds what was heard at the settings to `report`: the requests, the
// addresses with their answers, times and faults, the frames not placed.
BOARDSCAN_API void add_heard(const Listened& listened, BusListening& report);

// How long listen_to_bus listens at each setting while it searches for them
// at most, and at the settings by default.
inline constexpr std::chrono::milliseconds listening_per_setting{1000};
inline constexpr std::chrono::milliseconds default_listening{8000};

// Where listening is: the setting (its place among all of them, from 1),
// how long it has been listened to and how long it will be at most.
struct ListeningProgress {
  const LineSettings& settings;
  int setting_number = 0;
  int setting_count = 0;  // 0: the settings were given or found, no search
  std::chrono::milliseconds listened{};
  std::chrono::milliseconds duration{};
  std::size_t frames = 0;  // valid frames heard at the setting so far
};

// Finds the settings of a line in use by listening, without sending a byte,
// and reports what it hears there. At each setting of detection_order(first)
// in turn it listens until the line is heard there (listening_outcome:
// valid frames outnumbering garbage, or a request and its answer, which make
// it certain), for up to listening_per_setting, and leaves a setting early
// where bytes that form no valid frame keep coming; those steer the order
// as they do for detect_line_settings. At the setting where the line was
// heard it listens on until listening_per_setting + `duration` have passed
// (with `duration` zero, until a request and its answer are heard). With
// `given`, only `first` is listened to, for `duration`. `go_on` (may be
// empty) hears of the progress at least every 200 ms (setting_count 0 once
// the settings are known) and ends the listening early by returning false:
// the report so far is returned, `interrupted` set. The port is released
// when it ends. A PortFailure ends it and reaches the caller.
BOARDSCAN_API BusListening listen_to_bus(const std::string& port_name, const LineSettings& first, bool given,
                                         std::chrono::milliseconds duration, ModbusMaster& modbus,
                                         const std::function<bool(const ListeningProgress&)>& go_on);

// A node the installation is meant to hold, with its boards in register order.
struct ExpectedNode {
  int address = 0;
  std::vector<BoardReport> boards;
  // Who it is, when the plan says (a report made with --identify).
  std::optional<DeviceIdentification> identification{};
};

// An identification object (or "server_id") whose value differs: none
// where that side has no such object.
struct IdentificationDifference {
  std::string object;
  std::optional<std::string> expected;
  std::optional<std::string> found;
  bool operator==(const IdentificationDifference&) const = default;
};

// One address where a scan differs from the installation expected.
struct NodeDifference {
  int address = 0;
  std::optional<std::vector<BoardReport>> expected;  // none: no node expected there
  std::optional<std::vector<BoardReport>> found;     // none: no node answered there
  // Where both the plan and the scan identified the node: the objects that
  // differ, by name, in the order of their ids ("server_id" last).
  std::vector<IdentificationDifference> identification{};
};

// The addresses, in ascending order, where `found` is not as `expected`
// says: a node expected that stayed silent (or whose address was not
// scanned), a node that answered and was not expected, and a node whose
// boards differ from those expected, in kind, board address or register
// order, or, where both the plan and the scan hold the node's
// identification, whose identification differs (an object's value, an
// object or the server id that one side lacks; an identification that could
// not be read differs from one expected). Values are compared as a JSON
// report holds them (bytes that are not UTF-8 as U+FFFD). Empty when the
// installation is as expected.
BOARDSCAN_API std::vector<NodeDifference> compare_installation(const std::vector<ExpectedNode>& expected,
                                                               const std::vector<NodeResult>& found);

// The line settings a plan names, each where it names it: "baud",
// "parity", "stop_bits" and "timeout_ms" of its "settings". Whether a baud
// rate is one a port can take is left to the program that sets the port.
struct PlanSettings {
  std::optional<int> baud;
  std::optional<Parity> parity;
  std::optional<int> stop_bits;
  std::optional<std::chrono::milliseconds> response_timeout;
};

// The installation a scan is compared with: its plan.
struct ExpectedInstallation {
  std::vector<ExpectedNode> nodes;  // in the document's order
  PlanSettings settings;
};

// Reads a plan from its text: an earlier JSON report (json_report), or a
// hand-written document holding only the nodes:
//   {"nodes": [{"address": 1, "boards": [{"kind": "input", "address": "00"}]},
//              {"address": 4, "boards": []}]}
// A node with a "failure" and no "boards" (a silent address of a report) is
// not expected. A node's "identification" (json_report) is read too. A report's "settings" (the line it was made on) are read
// too. Returns the installation expected, or why the text is not such a
// document. A NUL byte anywhere is no part of a document, like any other
// trailing bytes. Reading the file is the program's business.
BOARDSCAN_API std::variant<ExpectedInstallation, std::string> read_expected_installation(const std::string& text);

// Scans and prints what it found as it goes, or one line saying why an
// address stayed silent.
BOARDSCAN_API void scan_system_config(const std::string& port_name, Platform& platform);

// Prints a table of registers register_address .. register_address +
// register_count - 1 named by `labels` (each shown in its own colour), with
// `registers` as their values, followed by a line break. There are as many
// rows as the shorter of the register run and the labels. Throws
// InvalidValueFailure when there are fewer values than rows.
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers,
                               ColourConsole& console);
BOARDSCAN_API void print_table(std::uint32_t register_address, std::uint32_t register_count,
                               const std::vector<Cell>& labels, const std::vector<std::uint16_t>& registers,
                               Platform& platform);

}  // namespace boardscan
