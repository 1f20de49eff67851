#pragma once
// A pause that unplugs the simulated adapter: called after the first node
// that answers, it loses the port mid-scan.

#include <chrono>

#include <boardscan/platform.h>
#include "simulated_bus.h"

namespace boardscan::testing {

class UnplugAtPause final : public Pause {
 public:
  explicit UnplugAtPause(sim::SimulatedBus& bus) : bus_(bus) {}
  void pause(std::chrono::milliseconds) override { bus_.hang_up(); }

 private:
  sim::SimulatedBus& bus_;
};

}  // namespace boardscan::testing
