/*
 * Tries the widest class of permission bits first, so a group is named before the owner.
 */
#include "serial/port_access.h"

namespace boardscan {

namespace {
constexpr unsigned owner_read_write = 0600;
constexpr unsigned group_read_write = 0060;
constexpr unsigned others_read_write = 0006;

// Both bits must be set: with 0640 the group may only read, so the owner is named.
bool may(unsigned mode, unsigned read_write) { return (mode & read_write) == read_write; }
}  // namespace

PortAccess who_may_use(unsigned mode, const std::string& owner, const std::string& group) {
  if (may(mode, others_read_write)) return {};
  if (may(mode, group_read_write)) return {group, {}};
  if (may(mode, owner_read_write)) return {{}, owner};
  return {};
}

}  // namespace boardscan
