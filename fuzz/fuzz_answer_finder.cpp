// Arbitrary bus bytes, in reads of arbitrary sizes and times, after a
// request, with looks at an empty port among them: the master's framing must
// never crash, hang or lose a byte, and listening must end by its own bound.
// Input: a slave address (and, in its high bits, the request: Read Input
// Registers, Read Device Identification or Report Server ID), then steps of
// [time step in ms][length 0-31][bytes]; a step of length 0 is a look that
// found nothing.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>

#include "rtu/answer_finder.h"

using namespace boardscan::rtu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int slave = 1 + data[0] % 16;
  const int asked = (data[0] / 16) % 3;
  const Bytes request = asked == 0   ? read_input_registers_request(slave, 0, 5)
                        : asked == 1 ? read_device_identification_request(slave, 1, 0)
                                     : report_server_id_request(slave);
  const std::set<Bytes> sent_before = {read_input_registers_request(1, 0, 5), read_input_registers_request(2, 0, 5),
                                       read_input_registers_request(3, 0, 5)};
  AnswerFinder finder(request, sent_before,
                      {Micros(4200), std::chrono::milliseconds(100), Micros(520), std::chrono::milliseconds(20), Micros(1750)});

  Bytes all;
  Micros now{0};
  std::size_t at = 1;
  while (at + 2 <= size) {
    const auto until = finder.listen_until();
    if (!until) break;
    // Listening ends by a bound of its own, whatever the line carries.
    if (*until > finder.last_moment()) std::abort();
    now += std::chrono::milliseconds(data[at]);
    const std::size_t length = std::min<std::size_t>(data[at + 1] % 32, size - at - 2);
    const std::span<const std::uint8_t> chunk(data + at + 2, length);
    at += 2 + length;
    finder.heard(now, chunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  // A look past the last moment ends every exchange.
  finder.heard(std::max(now, finder.last_moment()), {});
  if (finder.listen_until()) std::abort();

  const Reading reading = finder.reading();
  if (reading.failure.empty() && reading.registers.size() != (asked == 0 ? 5U : 0U)) std::abort();
  if (!reading.failure.empty() && (!reading.registers.empty() || !reading.data.empty())) std::abort();
  // An answer of another function: its bytes between function code and CRC,
  // as long as its frame says.
  if (asked == 1 && reading.failure.empty()) {
    Bytes frame = {static_cast<std::uint8_t>(slave), 43};
    frame.insert(frame.end(), reading.data.begin(), reading.data.end());
    if (identification_answer_length(frame) != frame.size() + 2) std::abort();
  }
  if (asked == 2 && reading.failure.empty() && (reading.data.empty() || reading.data[0] + 1U != reading.data.size())) {
    std::abort();
  }
  // Every byte heard is in exactly one frame, in order.
  const auto frames = finder.frames();
  if (frames.empty() || frames[0].role != FrameRole::request) std::abort();
  Bytes framed;
  for (std::size_t i = 1; i < frames.size(); ++i) framed.insert(framed.end(), frames[i].bytes.begin(), frames[i].bytes.end());
  if (finder.bytes_not_kept() == 0 && framed != all) std::abort();
  return 0;
}
