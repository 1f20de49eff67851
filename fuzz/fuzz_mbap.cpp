// What a Modbus TCP gateway sends, split into reads at the input's own
// choosing: the reader never holds more than one frame's bytes, every frame
// it gives has a PDU of 1 to 253 bytes, once broken it stays broken, and the
// frames do not depend on where the reads were cut. The Modbus layer reads
// each PDU as an answer to any request without a fault of its own. Among
// four requests sent, the last still waiting, a frame is the answer only to
// the last, and each request is placed once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modbus_tcp/mbap.h"

namespace {

std::vector<boardscan::mbap::Frame> frames_of(std::span<const std::uint8_t> input, std::size_t step, bool& broken) {
  using namespace boardscan::mbap;
  namespace modbus = boardscan::modbus;
  using modbus::longest_pdu;
  Reader reader;
  std::vector<Frame> frames;
  broken = false;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const bool fine = reader.feed(input.subspan(at, std::min(step, input.size() - at)), frames);
    if (broken && fine) std::abort();
    broken = !fine;
    if (reader.waiting() > header_length + longest_pdu) std::abort();
  }
  for (const Frame& frame : frames) {
    if (frame.pdu.empty() || frame.pdu.size() > longest_pdu) std::abort();
    // Whatever it holds, the Modbus layer reads it as an answer to any request.
    const int count = 1 + static_cast<int>(frame.pdu.size() % 125);
    for (const Bytes& request : {modbus::read_request(modbus::read_input_registers, 0, count),
                                 modbus::read_request(modbus::read_coils, 0, count),
                                 modbus::read_device_identification_request(1, 0), modbus::report_server_id_request()}) {
      const modbus::Answer answer = modbus::read_answer(request, frame.pdu);
      if (answer.kind == modbus::Answer::Kind::read && answer.registers.size() + answer.bits.size() != 0 &&
          answer.registers.size() + answer.bits.size() != static_cast<std::size_t>(count)) {
        std::abort();
      }
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 13;
  const std::span input(data + 1, size - 1);
  bool broken_in_steps = false;
  bool broken_whole = false;
  const auto in_steps = frames_of(input, step, broken_in_steps);
  const auto whole = frames_of(input, input.size() + 1, broken_whole);
  if (in_steps != whole || broken_in_steps != broken_whole) std::abort();
  using boardscan::mbap::Role;
  boardscan::mbap::Requests requests;
  for (std::uint8_t unit = 1; unit <= 4; ++unit) {
    if (requests.sent(unit, 4) != unit) std::abort();
    if (unit < 4) requests.timed_out();
  }
  std::size_t placed = 0;
  for (const auto& frame : whole) {
    const auto what = requests.place(frame);
    const bool current = what.role == Role::answer || what.role == Role::other_unit;
    if (current != (what.role != Role::stray && frame.transaction == 4)) std::abort();
    if (what.role != Role::stray && (frame.transaction < 1 || frame.transaction > 4 || what.unit_asked != frame.transaction)) {
      std::abort();
    }
    if (what.role != Role::stray) ++placed;
  }
  if (placed > 4 || requests.owed() != 4 - placed) std::abort();
  return 0;
}
