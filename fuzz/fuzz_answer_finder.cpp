// Arbitrary bus bytes, in reads of arbitrary sizes and times, after a
// request, with looks at an empty port among them: the master's framing must
// never crash, hang or lose a byte, and listening must end by its own bound.
// Input: a slave address (and, in its high bits, the request: Read Input
// Registers, Read Device Identification or Report Server ID, and what the
// port showed before: whether it echoes, owing the echo of the read of 2,
// and another master's read of 1 heard last), then steps of
// [time step in ms][length 0-31][bytes]; a step of length 0 is a look that
// found nothing.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>

#include <boardscan/failures.h>
#include "modbus/identification_answer.h"
#include "modbus/modbus_link.h"
#include "rtu/answer_finder.h"

using namespace boardscan::rtu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int slave = 1 + data[0] % 16;
  const int asked = (data[0] / 16) % 3;
  namespace modbus = boardscan::modbus;
  const auto read_of = [](int address) {
    return frame(address, modbus::read_request(modbus::read_input_registers, 0, 5));
  };
  const Bytes request = asked == 0   ? read_of(slave)
                        : asked == 1 ? frame(slave, modbus::read_device_identification_request(1, 0))
                                     : frame(slave, modbus::report_server_id_request());
  const std::set<Bytes> sent_before = {read_of(1), read_of(2), read_of(3)};
  const bool echoes = (data[0] / 48) % 2 == 1;
  const HeardBefore heard{echoes, echoes ? std::set<Bytes>{read_of(2)} : std::set<Bytes>{},
                    data[0] >= 96 ? read_of(1) : Bytes{}};
  AnswerFinder finder(request, sent_before,
                      {Micros(4200), std::chrono::milliseconds(100), Micros(520), std::chrono::milliseconds(20), Micros(1750)},
                      heard);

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
  if (reading.failure.empty() == reading.verdict.has_value()) std::abort();
  if (reading.verdict && !reading.answer.empty()) std::abort();
  if (!reading.verdict) {
    // An answer of the function asked, or its exception, as long as its
    // frame says; five registers, or an exception, for function 4.
    if (reading.answer.empty() || !modbus::answers_function(request[1], reading.answer[0])) std::abort();
    // Read Device Identification's answer may be one whose objects contradict
    // it: then its CRC alone made it a frame.
    if (request[1] != modbus::encapsulated_interface && modbus::answer_length(reading.answer) != reading.answer.size()) {
      std::abort();
    }
    try {
      if (asked == 0 && modbus::registers_answered(pdu_of(request), reading.answer).size() != 5) std::abort();
      if (asked != 0) (void)modbus::node_answer(pdu_of(request), reading.answer);
    } catch (const boardscan::CommunicationFailure& failure) {
      // The Modbus layer refuses only what the node answered: for function 4
      // an exception or another register count, for identification objects
      // that contradict their answer; never a Report Server ID the frame's
      // own count holds together.
      const bool refusal = asked == 0 ? modbus::is_exception(reading.answer[0]) ||
                                            failure.kind() == boardscan::FailureKind::wrong_count
                                      : asked == 1;
      if (!refusal) std::abort();
    }
  }
  // Every byte heard is in exactly one frame, in order.
  const auto frames = finder.frames();
  if (frames.empty() || frames[0].role != FrameRole::request) std::abort();
  Bytes framed;
  for (std::size_t i = 1; i < frames.size(); ++i) framed.insert(framed.end(), frames[i].bytes.begin(), frames[i].bytes.end());
  if (finder.bytes_not_kept() == 0 && framed != all) std::abort();
  return 0;
}
