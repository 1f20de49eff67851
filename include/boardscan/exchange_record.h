#pragma once
// What boardscan's own Modbus master saw of each exchange, for a trace
// (RealPlatform::observe_exchanges), and the exchange as a trace shows it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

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
  // The moment the request was handed to the port, from which each frame's
  // `at` counts.
  std::chrono::steady_clock::time_point sent{};
  std::vector<TracedFrame> frames;  // in the order heard
  std::string failure;              // why the request got no answer; empty when it got one
  // Bytes of a flood heard but not kept, before the request and after it.
  std::size_t bytes_not_kept = 0;
};

// Frames heard while only listening (ModbusMaster::listen), as the master
// hands them on: each frame's `at` counts from `started`.
struct HeardFrames {
  LineSettings settings;  // the line settings listened at
  std::chrono::steady_clock::time_point started{};
  std::span<const HeardFrame> frames;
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
