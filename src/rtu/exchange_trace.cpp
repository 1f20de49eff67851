/*
 * Turns an exchange of the link into a plain record, and a record into the text of a trace. The
 * record takes each frame's time, bytes and role, but not its earliest bound. The text opens with
 * the failure, or with what was read where the failure is empty, and then gives each frame a line.
 */
#include "rtu/exchange_trace.h"

#include <cstdio>

namespace boardscan {

namespace {

void add_frame(std::string& text, const TracedFrame& frame) {
  // Times count microseconds, so 12345 prints as 12.3 ms.
  char head[48];
  (void)std::snprintf(head, sizeof head, "%9.1f ms  %-13s", static_cast<double>(frame.at.count()) / 1000.0,
                      rtu::role_name(frame.role));
  text += head;
  for (const std::uint8_t byte : frame.bytes) {
    // A space, two digits and the closing null fill it exactly.
    char hex[4];
    (void)std::snprintf(hex, sizeof hex, " %02X", byte);
    text += hex;
  }
  text += '\n';
}

// What an exchange that got its answer read, after its request's function.
std::string what_was_read(const ExchangeRecord& exchange) {
  // The first request of two bytes or more decides; without one, or with another function, the
  // answer counts as registers.
  for (const TracedFrame& frame : exchange.frames) {
    if (frame.role != FrameRole::request || frame.bytes.size() < 2) continue;
    if (frame.bytes[1] == 43) return "device identification read";
    if (frame.bytes[1] == 17) return "server id read";
    break;
  }
  return "registers read";
}

}  // namespace

ExchangeRecord exchange_record(const RtuExchange& exchange) {
  ExchangeRecord record;
  record.slave = exchange.slave;
  record.settings = exchange.settings;
  record.sent = exchange.sent;
  record.frames.reserve(exchange.before.size() + exchange.frames.size());
  for (const auto* frames : {&exchange.before, &exchange.frames}) {
    for (const rtu::Frame& frame : *frames) record.frames.push_back({frame.at, frame.bytes, frame.role});
  }
  record.failure = exchange.failure;
  record.bytes_not_kept = exchange.bytes_not_kept;
  return record;
}

std::string exchange_text(const ExchangeRecord& exchange) {
  std::string text = "address " + std::to_string(exchange.slave) + ": " +
                     (exchange.failure.empty() ? what_was_read(exchange) : exchange.failure) + "\n";
  for (const TracedFrame& frame : exchange.frames) add_frame(text, frame);
  if (exchange.bytes_not_kept > 0) {
    text += "                 " + std::to_string(exchange.bytes_not_kept) + " bytes not shown\n";
  }
  return text;
}

}  // namespace boardscan
