#pragma once
// A Modbus master on one line: handles on its slaves, the requests they
// send, and listening to the line without sending.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boardscan/failures.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>

namespace boardscan {

// A node's answer to a request it may refuse: the bytes of its answer after
// the function code (CRC left out), or the exception code it refused with.
struct NodeAnswer {
  std::vector<std::uint8_t> data;  // empty when refused
  int exception_code = 0;          // 0: it answered
};

// The reading functions a register map is searched with.
enum class ReadFunction : std::uint8_t {
  coils = 1,
  discrete_inputs = 2,
  holding_registers = 3,
  input_registers = 4,
};

// A node's answer to a read it may refuse: the values asked (`registers`
// for functions 3 and 4, `bits` for 1 and 2), or the exception code it
// refused with.
struct ReadAnswer {
  std::vector<std::uint16_t> registers;
  std::vector<bool> bits;
  int exception_code = 0;  // 0: it answered
};

// A handle on one slave of the line.
class BOARDSCAN_API ModbusNode {
 public:
  virtual ~ModbusNode() = default;
  // Reads `count` input registers from `first` on (function code 4).
  // Returns exactly `count` values in register order.
  // Throws CommunicationFailure for anything that goes wrong on the bus or
  // the port, InvalidValueFailure for a request the master will not send.
  virtual std::vector<std::uint16_t> read_input_registers(int first, int count) = 0;
  // Read Device Identification (function code 43, MEI type 14) with
  // `read_code` (1: the basic objects) from object `object_id` on. The
  // answer's data begins with the MEI type; an exception answer is returned,
  // not thrown. Throws CommunicationFailure for anything else that goes
  // wrong on the bus or the port. A master that cannot send it throws
  // InvalidValueFailure, as this default does.
  virtual NodeAnswer read_device_identification(int read_code, int object_id);
  // Report Server ID (function code 17). The answer's data is what follows
  // its byte count: the server id, the run indicator and the rest. Fails as
  // read_device_identification does.
  virtual NodeAnswer report_server_id();
  // Reads `count` coils, discrete inputs (bits, 1 to 2000) or holding or
  // input registers (1 to 125) from `first` on. An exception answer is
  // returned, not thrown. Throws CommunicationFailure for anything else that
  // goes wrong on the bus or the port (an answer of another count
  // included), InvalidValueFailure for a read the master will not send, or
  // cannot send at all, as this default does.
  virtual ReadAnswer read(ReadFunction function, int first, int count);
  // How long after the end of its request on the line the answer that the
  // last read of this handle returned began (as the reads of the port tell
  // it, less one character); none when the master does not tell, as this
  // default does, or the last read failed.
  virtual std::optional<std::chrono::microseconds> answer_time() const { return std::nullopt; }
};

inline NodeAnswer ModbusNode::read_device_identification(int, int) {
  throw InvalidValueFailure("this Modbus master cannot read device identification");
}

inline ReadAnswer ModbusNode::read(ReadFunction, int, int) {
  throw InvalidValueFailure("this Modbus master cannot read coils, discrete inputs or holding registers");
}

inline NodeAnswer ModbusNode::report_server_id() {
  throw InvalidValueFailure("this Modbus master cannot ask for a server id");
}

// What a frame heard on a line in use, while only listening, was taken for.
enum class HeardRole {
  request,        // a master's request (a broadcast included)
  answer,         // a slave's answer to the request just before it, or its exception
  broken_answer,  // bytes of the asked slave after a request that form no valid frame
  unplaced,       // a valid frame that is neither: an answer whose request was not heard
  garbled,        // bytes that form no valid frame
};

// One frame heard while listening.
struct HeardFrame {
  // By when its first byte had arrived, counted from the start of listening.
  std::chrono::microseconds at{};
  std::vector<std::uint8_t> bytes;
  HeardRole role = HeardRole::garbled;
  // An answer: how long after the end of its request its first character
  // began, as far as the reads of the port prove it: at most answer_time,
  // at least answer_time_least. A read tells only when it returned, so two
  // frames that came in one read, or while the program was held up, have a
  // wide span; with nothing to bound it (no look at the port before the
  // request), answer_time_bounded is false.
  std::chrono::microseconds answer_time{};
  std::chrono::microseconds answer_time_least{};
  bool answer_time_bounded = false;
  // The spans in which its first and last bytes arrived, as the reads prove
  // them: the first came after `earliest` (none: no look at the port before
  // it bounds it) and by `at`; the last after `last_earliest` and by
  // `last_at`. The silence between two frames lies between the one's last
  // and the other's first.
  std::optional<std::chrono::microseconds> earliest{};
  std::optional<std::chrono::microseconds> last_earliest{};
  std::chrono::microseconds last_at{};
};

// Heard while listening at one setting, in the order heard: the frames that
// go_on has not been handed (all of them when there is no go_on).
struct Listened {
  LineSettings settings;
  std::vector<HeardFrame> frames;
  std::size_t bytes_not_kept = 0;  // bytes of a flood heard but not kept
  std::chrono::milliseconds lasted{};  // how long the master listened
};

// What a master can do through one port besides reading its nodes: what
// the way to the line (a device, a device server, a gateway) allows.
struct PortAbilities {
  // The master frames the serial line itself: the line's baud rate, parity
  // and stop bits time it (a Modbus TCP gateway frames its own line).
  bool frames_line = false;
  // It sets the line's settings from here: use_line_settings and
  // detect_line_settings (a raw device server keeps its own).
  bool sets_line = false;
  // It hears the line without sending: listen and listen_to_bus.
  bool listens = false;
  // It shows each exchange's frames as they were on the line
  // (RealPlatform::observe_exchanges).
  bool traces = false;
  // It switches the port into its driver's RS485 mode (LineSettings::rs485).
  bool switches_rs485 = false;
  // The time-out to take through the port when nobody gives one
  // (LineSettings::response_timeout): a serial line's 100 ms; through a
  // Modbus TCP gateway one that covers the gateway's own wait for a silent
  // node, after which it answers for it.
  std::chrono::milliseconds default_response_timeout = LineSettings{}.response_timeout;

  bool operator==(const PortAbilities&) const = default;
};

class BOARDSCAN_API ModbusMaster {
 public:
  virtual ~ModbusMaster() = default;
  // What the master can do through the port named `device`, from its name
  // alone: nothing is opened. The operations refuse what it cannot do
  // (InvalidValueFailure). This default can only read, as the defaults of
  // use_line_settings and listen say.
  virtual PortAbilities abilities(const std::string& device) const;
  // A handle on `slave` behind the port named `device`. The port is opened
  // when needed and stays open for the handles that follow.
  // Throws CommunicationFailure when the port cannot be opened,
  // InvalidValueFailure for a slave address outside 1 to 247.
  virtual std::unique_ptr<ModbusNode> open_node(const std::string& device, int slave) = 0;
  // Releases the port. The next open_node opens it again.
  virtual void close() = 0;
  // Drives the line with `settings` from now on, time-outs included: the
  // port open on `device` is set at once, a closed one is opened at them.
  // Returns false when the port cannot take them; the master then keeps the
  // settings it had, and an open port stays open at those. Throws
  // CommunicationFailure (a PortFailure) when the port cannot be opened or
  // fails. A master that cannot change its line settings throws
  // InvalidValueFailure, as this one does.
  virtual bool use_line_settings(const std::string& device, const LineSettings& settings);
  // Listens to the line on `device` at the settings in force for `duration`
  // and sends nothing; `go_on` (may be empty) hears how long it has
  // listened and the frames placed since it last heard, at least every
  // 200 ms, and ends the listening early by returning false; the frames
  // placed after its last call are returned. So a listening of an hour
  // keeps only what its caller keeps. The port is opened when needed and stays open.
  // Throws CommunicationFailure (a PortFailure) when the port cannot be
  // opened or fails. A master that cannot listen throws
  // InvalidValueFailure, as this one does.
  virtual Listened listen(const std::string& device, std::chrono::milliseconds duration,
                          const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on);
  // The slaves whose answers came after their time-out and were heard since
  // the last call, while later requests were made, other than those a
  // CommunicationFailure has named (late_answers_heard). With `collect` the
  // master first waits for the answers still owed to its requests, a bounded
  // while: a Modbus TCP gateway answers every request in turn, so behind its
  // own wait for a silent node the answers of the requests sent meanwhile
  // come after their time-outs. A scan asks after each address, and with
  // `collect` after the last, before the port is let go. This default hears
  // none.
  virtual std::set<int> late_answers(bool collect);
  // How many of its exchanges, since the master was made, heard another
  // master on the line (its requests, broadcasts included, or the answers
  // to them), while waiting for a quiet line or for an answer: a scan tells
  // from it whether it shared the line. A master that cannot tell says 0,
  // as this default does.
  virtual std::size_t times_other_master_heard() const;
  // How many of its requests, since the master was made, the port's adapter
  // was heard to echo (a copy of the request where only its echo can come):
  // a scan tells from it that the adapter echoes what is sent. A master that
  // cannot tell says 0, as this default does.
  virtual std::size_t times_echo_heard() const;
};

inline PortAbilities ModbusMaster::abilities(const std::string&) const { return {}; }

inline std::set<int> ModbusMaster::late_answers(bool) { return {}; }

inline std::size_t ModbusMaster::times_other_master_heard() const { return 0; }

inline std::size_t ModbusMaster::times_echo_heard() const { return 0; }

inline bool ModbusMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("this Modbus master cannot change its line settings");
}

inline Listened ModbusMaster::listen(const std::string&, std::chrono::milliseconds,
                                     const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>&) {
  throw InvalidValueFailure("this Modbus master cannot listen to the line without sending");
}

}  // namespace boardscan
