#pragma once

#include <chrono>

namespace boardscan {

class Pause {
 public:
  virtual ~Pause() = default;
  virtual void pause(std::chrono::milliseconds length) = 0;
};

// Sleeps the calling thread.
class SleepPause final : public Pause {
 public:
  void pause(std::chrono::milliseconds length) override;
};

}  // namespace boardscan
