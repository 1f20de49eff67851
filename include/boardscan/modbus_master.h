#pragma once
// A Modbus RTU master on one serial line, and what boardscan's own master
// saw of each exchange, for a trace (RealPlatform::observe_exchanges).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
};

inline NodeAnswer ModbusNode::read_device_identification(int, int) {
  throw InvalidValueFailure("this Modbus master cannot read device identification");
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
  // began, as well as the reads of the port tell it (zero when both came in
  // one read).
  std::chrono::microseconds answer_time{};
};

// Everything heard while listening at one setting, in the order heard.
struct Listened {
  LineSettings settings;
  std::vector<HeardFrame> frames;
  std::size_t bytes_not_kept = 0;  // bytes of a flood heard but not kept
  std::chrono::milliseconds lasted{};  // how long the master listened
};

class BOARDSCAN_API ModbusMaster {
 public:
  virtual ~ModbusMaster() = default;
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
  // listened and the frames placed so far, at least every 200 ms, and ends
  // the listening early by returning false. The port is opened when needed and stays open.
  // Throws CommunicationFailure (a PortFailure) when the port cannot be
  // opened or fails. A master that cannot listen throws
  // InvalidValueFailure, as this one does.
  virtual Listened listen(const std::string& device, std::chrono::milliseconds duration,
                          const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>& go_on);
};

inline bool ModbusMaster::use_line_settings(const std::string&, const LineSettings&) {
  throw InvalidValueFailure("this Modbus master cannot change its line settings");
}

inline Listened ModbusMaster::listen(const std::string&, std::chrono::milliseconds,
                                     const std::function<bool(std::chrono::milliseconds, std::span<const HeardFrame>)>&) {
  throw InvalidValueFailure("this Modbus master cannot listen to the line without sending");
}

// What a stretch of bytes on the line was taken for by boardscan's own
// master.
enum class FrameRole {
  request,       // ours
  echo,          // ours, sent back by the adapter (also one of an earlier request, late)
  answer,        // the asked slave's answer (registers or an exception)
  late_answer,   // an answer from a slave asked earlier, after its time-out, whole or cut off
  other_function,  // the asked slave's answer to another function code
  other_slave,   // an answer from a slave that was not asked
  other_master,  // another master's request, broadcasts included, and a slave's answer to it
  garbled,       // bytes that form no frame with a valid CRC
  broken_off,    // the asked slave's answer, begun in time and never finished
  stray,         // one or two bytes alone: a glitch on the line
};
// One frame on the line.
struct TracedFrame {
  // By when its first byte had arrived, counted from the moment the request
  // was handed to the port; negative for a frame heard before it, while the
  // master waited for a quiet line.
  std::chrono::microseconds at{};
  std::vector<std::uint8_t> bytes;
  FrameRole role = FrameRole::stray;
};

// Everything the master saw of one request: what it heard while waiting for
// a quiet line before sending, then the request, echo, answer and other
// traffic after it, each frame with what it was taken for.
struct ExchangeRecord {
  int slave = 0;                    // the address asked
  LineSettings settings;            // the line settings in force
  std::vector<TracedFrame> frames;  // in the order heard
  std::string failure;              // why the request got no answer; empty when it got one
  // Bytes of a flood heard but not kept, before the request and after it.
  std::size_t bytes_not_kept = 0;
};

// An exchange as a technician reads it in a trace: a heading line, then one
// line per frame, e.g.
//   address 1: registers read
//        0.0 ms  request       01 04 00 00 00 05 30 09
//        6.4 ms  answer        01 04 0A 00 02 ...
// Of a flood, only what the record kept is shown, then a line "N bytes not
// shown" for the rest.
BOARDSCAN_API std::string exchange_text(const ExchangeRecord& exchange);

}  // namespace boardscan
