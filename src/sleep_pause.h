#pragma once

#include <boardscan/platform.h>

namespace boardscan {

// Sleeps the calling thread.
class SleepPause final : public Pause {
 public:
  void pause(std::chrono::milliseconds length) override;
};

}  // namespace boardscan
