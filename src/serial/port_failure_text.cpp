#include "serial/port_failure_text.h"

#include <cerrno>
#include <system_error>

namespace boardscan {

std::string system_reason(int error_number, const std::string& owner_group, const std::string& owner_user) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EACCES:
    case EPERM:
      if (owner_group.empty() && !owner_user.empty()) {
        return "permission denied: only the user '" + owner_user + "' may use it";
      }
      if (owner_group.empty()) return "permission denied (is the user allowed to use serial ports?)";
      return "permission denied: only members of the group '" + owner_group +
             "' may use it (join the group, then log in again for it to count)";
    case EBUSY: return "in use by another program";
    case EIO: return "input/output error (adapter unplugged?)";
    case ENOTTY: return "not a serial port";
    case EISDIR: return "a directory, not a serial port";
    case EINVAL: return "the port cannot take these line settings";
    case EOPNOTSUPP: return "the port has no RS485 mode (its driver cannot turn the transceiver by RTS)";
    case ECONNRESET: return "the port was closed (adapter unplugged?)";
    default: return std::generic_category().message(error_number);
  }
}

}  // namespace boardscan
