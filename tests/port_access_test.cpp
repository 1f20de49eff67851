// Who may use a port the user was refused, and how the refusal reads: a group
// is named only when joining it would help.

#include "serial/port_access.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "rtu/rtu_failure_text.h"

namespace boardscan::testing {
namespace {

struct Refused {
  const char* name;
  unsigned mode;
  const char* reason;  // after "cannot open /dev/ttyUSB0: "
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class RefusedPort : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedPort, NamesWhoMayUseIt) {
  const PortAccess access = who_may_use(GetParam().mode, "root", "dialout");
  LinkVerdict refused;
  refused.kind = FailureKind::port;
  refused.port = {PortTrouble::Event::open_refused, "/dev/ttyUSB0", EACCES, access.group, access.user, {}};
  EXPECT_EQ(describe(refused),
            std::string("cannot open /dev/ttyUSB0: ") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RefusedPort,
    ::testing::Values(
        Refused{"group_may_read_and_write", 020660,
                "permission denied: only members of the group 'dialout' may use it (join the group, then log in "
                "again for it to count)"},
        Refused{"only_the_owner", 020600, "permission denied: only the user 'root' may use it"},
        Refused{"group_may_only_read", 020640, "permission denied: only the user 'root' may use it"},
        Refused{"group_may_only_write", 020620, "permission denied: only the user 'root' may use it"},
        Refused{"nobody_may", 020000, "permission denied (is the user allowed to use serial ports?)"},
        // Refused although everybody may: the cause lies elsewhere.
        Refused{"everybody_may", 020666, "permission denied (is the user allowed to use serial ports?)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedPortNames, UnknownNamesNameNobody) {
  const PortAccess access = who_may_use(0600, "", "");
  EXPECT_EQ(access.group, "");
  EXPECT_EQ(access.user, "");
}

}  // namespace
}  // namespace boardscan::testing
