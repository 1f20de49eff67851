// The Windows port list against wine's SetupAPI and registry, with devices
// and ports made up for each case. Only under wine: on Windows itself these
// would be written into the machine's own registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "serial/system_port_directory.h"
#include "support/wine_serial_ports.h"

namespace boardscan::testing {
namespace {

// A field left as nullopt makes up a device that lacks that value. Without a friendly name the
// port's name serves as description; without a port name the device is not listed.
struct Device {
  std::optional<std::wstring> port_name;
  std::optional<std::wstring> friendly_name;
};

struct RegistryCase {
  const char* name;
  std::vector<Device> devices;
  std::vector<std::wstring> mapped;
  std::vector<SerialPortInfo> expected;  // the ports the case adds, in order
};

void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

// Both fields count, so a port whose description changed between two listings is taken for a new
// one.
bool same(const SerialPortInfo& a, const SerialPortInfo& b) {
  return a.device == b.device && a.description == b.description;
}

class WineRegistryPorts : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(WineRegistryPorts, ListsTheMadeUpPorts) {
  if (!running_under_wine()) GTEST_SKIP() << "writes to the machine's registry: under wine only";
  SystemPortDirectory directory;
  // The wine prefix may have ports of its own, so the case is judged by what it adds to this first
  // listing.
  const std::vector<SerialPortInfo> before = directory.list_ports();
  // A COM7 or COM8 already there would be joined with the made-up one, and the difference between
  // the listings would no longer show what the case added.
  for (const SerialPortInfo& port : before) {
    if (port.device == "COM7" || port.device == "COM8") GTEST_SKIP() << "this prefix already has " << port.device;
  }

  std::vector<SerialPortInfo> after;
  {
    // `made` lives only to the end of this block, so the listing inside sees its ports and the one
    // after the block tells whether they went with it.
    WineSerialPorts made;
    int instance = 0;
    for (const Device& device : GetParam().devices) {
      // The running number gives each device of a case a different instance name.
      made.add_device(std::to_wstring(instance++), device.port_name, device.friendly_name);
    }
    for (const std::wstring& port : GetParam().mapped) made.add_mapped_port(port);
    after = directory.list_ports();
  }

  std::vector<SerialPortInfo> added;
  // Keeps what is in `after` but not in `before`. copy_if preserves the listing's order, which the
  // comparison by index below relies on.
  std::copy_if(after.begin(), after.end(), std::back_inserter(added), [&](const SerialPortInfo& port) {
    return std::none_of(before.begin(), before.end(), [&](const SerialPortInfo& old) { return same(old, port); });
  });
  ASSERT_EQ(added.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(added[i].device, GetParam().expected[i].device) << i;
    EXPECT_EQ(added[i].description, GetParam().expected[i].description) << i;
  }
  // With 2 ports before and 1 added there must be 3 after. Had an old one vanished, there would be
  // 2 after and still 1 added.
  EXPECT_EQ(after.size(), before.size() + added.size()) << "a port listed before went missing";

  const std::vector<SerialPortInfo> cleaned = directory.list_ports();
  EXPECT_EQ(cleaned.size(), before.size()) << "a made-up port outlived its case";
}

// The cases use only COM7 and COM8, the two names the test checks for beforehand; a case with
// another port needs that check widened.
INSTANTIATE_TEST_SUITE_P(
    Cases, WineRegistryPorts,
    ::testing::Values(
        RegistryCase{"full_device", {{L"COM7", L"Test Serial Adapter (COM7)"}}, {}, {{"COM7", "Test Serial Adapter (COM7)"}}},
        RegistryCase{"no_friendly_name", {{L"COM7", std::nullopt}}, {}, {{"COM7", "COM7"}}},
        RegistryCase{"no_port_name_is_skipped", {{std::nullopt, L"Test Serial Adapter"}}, {}, {}},
        RegistryCase{"device_and_a_port_only_the_map_knows",
                     {{L"COM7", L"Test Serial Adapter (COM7)"}},
                     {L"COM8"},
                     {{"COM7", "Test Serial Adapter (COM7)"}, {"COM8", "COM8"}}},
        RegistryCase{"device_also_in_the_map_is_listed_once",
                     {{L"COM7", L"Test Serial Adapter (COM7)"}},
                     {L"COM7"},
                     {{"COM7", "Test Serial Adapter (COM7)"}}}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::testing
