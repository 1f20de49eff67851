// The typed line at the prompt: any bytes give a listed position or an
// InvalidValueFailure, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "port_choice/typed_choice.h"
#include <boardscan/failures.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t port_count = 1 + data[0] % 20;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (boardscan::parse_port_choice(line, port_count) >= port_count) std::abort();
  } catch (const boardscan::InvalidValueFailure&) {
  }
  return 0;
}
