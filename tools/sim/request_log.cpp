/*
 * Formats one received request as a log line: local time to the millisecond, the request's fields
 * and the bus's answer.
 */
#include "request_log.h"

#include <cstdio>
#include <ctime>

namespace boardscan::sim {

std::string log_line(const Received& request) {
  using namespace std::chrono;
  const auto since_epoch = request.time.time_since_epoch();
  const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char text[160];
  const Bytes& frame = request.frame;
  // Only eight-byte frames with function 1 to 6 are split into two 16-bit fields, high byte first:
  // 00 00 00 05 prints as first 0 count 5. Other frames report their length, with -1 for an
  // address or function that is absent.
  if (frame.size() == 8 && frame[1] >= 1 && frame[1] <= 6) {
    (void)std::snprintf(text, sizeof text, "%s.%03lld address %d function %d first %d count %d", stamp,
                  static_cast<long long>(millis), frame[0], frame[1], (frame[2] << 8) | frame[3],
                  (frame[4] << 8) | frame[5]);
  } else {
    (void)std::snprintf(text, sizeof text, "%s.%03lld address %d function %d, %zu bytes", stamp,
                  static_cast<long long>(millis), frame.empty() ? -1 : frame[0], frame.size() < 2 ? -1 : frame[1],
                  frame.size());
  }
  return std::string(text) + " -> " + request.answered;
}

}  // namespace boardscan::sim
