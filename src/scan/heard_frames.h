#pragma once
// What the scan makes of the frames a master heard while only listening.

#include <boardscan/modbus_master.h>

namespace boardscan {

// A valid frame as the listener placed it: a request, an answer, or a valid
// frame that is neither; garbage and a broken answer are not.
inline bool valid_frame(const HeardFrame& frame) {
  return frame.role == HeardRole::request || frame.role == HeardRole::answer || frame.role == HeardRole::unplaced;
}

}  // namespace boardscan
