#pragma once
// boardscan-sim's command line.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus_server.h"

namespace boardscan::sim {

struct SimOptions {
  std::map<int, Node> nodes;
  LineOptions line{.baud = 19200};
  std::string log_file;  // empty: no log
  bool help = false;
};

struct Preset {
  const char* name;
  std::map<int, std::array<std::uint16_t, 5>> nodes;
  // VendorName, ProductCode and MajorMinorRevision of the nodes identified.
  std::map<int, std::vector<std::string>> identification{};
};

// The longest identification object, and server data, the simulator keeps:
// one object always fits in one answer.
inline constexpr std::size_t longest_identification_value = 240;

const std::vector<Preset>& presets();

// Throws std::invalid_argument with a message that names the bad value.
SimOptions parse_sim_options(const std::vector<std::string>& arguments);

extern const char* const sim_usage;

}  // namespace boardscan::sim
