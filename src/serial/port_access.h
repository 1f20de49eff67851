#pragma once
// Who may use a serial port that the user was refused, told from the
// device's owner, group and permission bits, so that the advice given is one
// that works: joining a group helps only when that group may read and write.

#include <string>

namespace boardscan {

struct PortAccess {
  std::string group;  // a group whose members may read and write the device; empty when none
  std::string user;   // else the owner, when only the owner may; empty otherwise
};

// `mode` holds the device's permission bits (as st_mode does); `owner` and
// `group` are the names of its owner and group (empty when unknown). When
// everybody may read and write it, the refusal has another cause and nobody
// is named.
PortAccess who_may_use(unsigned mode, const std::string& owner, const std::string& group);

}  // namespace boardscan
