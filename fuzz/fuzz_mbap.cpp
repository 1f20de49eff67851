// What a Modbus TCP gateway sends, split into reads at the input's own
// choosing: the reader never holds more than one frame's bytes, every frame
// it gives has a PDU of 1 to 253 bytes, once broken it stays broken, and the
// frames do not depend on where the reads were cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modbus_tcp/mbap.h"

namespace {

std::vector<boardscan::mbap::Frame> frames_of(std::span<const std::uint8_t> input, std::size_t step, bool& broken) {
  using namespace boardscan::mbap;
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
    (void)read_answer(frame.pdu, 1 + frame.pdu.size() % 125);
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
  return 0;
}
