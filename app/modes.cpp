#include "app/modes.h"

#include <stdexcept>

namespace boardscan {

const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {ModeKind::scan, nullptr, "", {}, false, &run_scan},
      {ModeKind::detect, "--detect", "", {}, true, &run_detect},
      // Listening sends nothing and asks no address.
      {ModeKind::listen, "--listen", "sends nothing and asks no address",
       {"--detect", "--csv", "--addresses", "--trace", "--expect", "--identify", "--retries", "--repeat"}, true, &run_listen},
      // A map reads the addresses it names, each read a few functions over a
      // range of addresses.
      {ModeKind::map, "--map", "reads the map of the addresses it names",
       {"--addresses", "--expect", "--identify", "--retries", "--repeat"}, false, &run_map},
  };
  return table;
}

const Mode& mode(ModeKind kind) {
  for (const Mode& one : modes()) {
    if (one.kind == kind) return one;
  }
  throw std::logic_error("a mode missing from the table of modes");
}

}  // namespace boardscan
