// The names that lead to a device on Windows, whatever the folder or the
// spelling: a trace or a plan by such a name would open a port.

#include "app/windows_device_names.h"

#include <gtest/gtest.h>

namespace boardscan {
namespace {

struct Name {
  const char* path;
  bool device;
};

void PrintTo(const Name& c, std::ostream* os) { *os << c.path; }

class WindowsDeviceName : public ::testing::TestWithParam<Name> {};

TEST_P(WindowsDeviceName, IsADeviceOrAFile) { EXPECT_EQ(is_windows_device_name(GetParam().path), GetParam().device); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDeviceName,
    ::testing::Values(Name{"COM3", true}, Name{"com10", true}, Name{"\\\\.\\COM3", true}, Name{"\\\\?\\COM3", true},
                      Name{"NUL", true}, Name{"con", true}, Name{"CONOUT$", true}, Name{"LPT1", true},
                      // Reserved wherever they stand, with an extension or trailing blanks.
                      Name{"C:\\plans\\nul.json", true}, Name{"com3.txt", true}, Name{"aux .json", true},
                      Name{"\\\\.\\PhysicalDrive0", true},
                      // Files, and a pipe, which a trace may take.
                      Name{"\\\\.\\pipe\\trace", false}, Name{"site.json", false}, Name{"COM", false},
                      Name{"COMX", false}, Name{"C:\\COM3\\plan.json", false}, Name{"console.txt", false}));

TEST(WindowsPlainName, ComparesPortsAsWindowsDoes) {
  EXPECT_EQ(windows_plain_name("\\\\.\\com3"), "COM3");
  EXPECT_EQ(windows_plain_name("Com3"), windows_plain_name("\\\\.\\COM3"));
  EXPECT_NE(windows_plain_name("COM3"), windows_plain_name("COM30"));
}

}  // namespace
}  // namespace boardscan
