// What an RFC 2217 device server sends, split into reads at the input's own
// choosing: the reader keeps a bounded number of replies and a bounded
// subnegotiation, answers each option at most twice (once on, once off, as
// the server changes its mind only by asking again), and data without 0xFF
// comes through as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "serial/telnet_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace boardscan::telnet;
  if (size == 0) return 0;
  // The first byte chooses where the reads are cut.
  const std::size_t step = 1 + data[0] % 17;
  const std::span input(data + 1, size - 1);
  Reader reader;
  Bytes line;
  Bytes answer;
  for (std::size_t at = 0; at < input.size(); at += step) {
    reader.feed(input.subspan(at, std::min(step, input.size() - at)), line, answer);
    if (reader.take_replies().size() > Reader::kept_replies) std::abort();
  }
  // Every answer is a whole negotiation of three bytes, and none outgrows
  // what was sent: each asks at least three bytes.
  if (answer.size() % 3 != 0 || answer.size() > input.size()) std::abort();
  if (line.size() > input.size()) std::abort();
  bool has_iac = false;
  for (const std::uint8_t byte : input) has_iac = has_iac || byte == iac;
  if (!has_iac && !std::equal(line.begin(), line.end(), input.begin(), input.end())) std::abort();
  return 0;
}
