/*
 * Implements the pause with a standard-library sleep, which may overrun the length.
 */
#include "sleep_pause.h"

#include <thread>

namespace boardscan {

void SleepPause::pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

}  // namespace boardscan
