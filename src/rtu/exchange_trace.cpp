#include "rtu/exchange_trace.h"

#include <cstdio>

namespace boardscan {

namespace {

void add_frame(std::string& text, const rtu::Frame& frame) {
  char head[48];
  (void)std::snprintf(head, sizeof head, "%9.1f ms  %-13s", static_cast<double>(frame.at.count()) / 1000.0,
                      rtu::role_name(frame.role));
  text += head;
  for (const std::uint8_t byte : frame.bytes) {
    char hex[4];
    (void)std::snprintf(hex, sizeof hex, " %02X", byte);
    text += hex;
  }
  text += '\n';
}

}  // namespace

std::string trace_text(const ExchangeRecord& exchange) {
  std::string text = "address " + std::to_string(exchange.slave) + ": " +
                     (exchange.failure.empty() ? std::string("registers read") : exchange.failure) + "\n";
  for (const rtu::Frame& frame : exchange.before) add_frame(text, frame);
  for (const rtu::Frame& frame : exchange.frames) add_frame(text, frame);
  if (exchange.bytes_not_kept > 0) {
    text += "                 " + std::to_string(exchange.bytes_not_kept) + " bytes not shown\n";
  }
  return text;
}

}  // namespace boardscan
