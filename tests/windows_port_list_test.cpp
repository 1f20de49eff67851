// How the Windows port list joins SetupAPI's devices and the registry's map
// of created ports.

#include "serial/windows_port_list.h"

#include <gtest/gtest.h>

namespace boardscan::testing {
namespace {

using Ports = std::vector<SerialPortInfo>;
using Names = std::vector<std::string>;

// One join: `devices` stands for SetupAPI's ports, `mapped` for the names in the registry's map,
// and `expected` for the joined list in its exact order.
struct Join {
  const char* name;
  Ports devices;
  Names mapped;
  Ports expected;
};

void PrintTo(const Join& j, std::ostream* os) { *os << j.name; }

class WindowsPortList : public ::testing::TestWithParam<Join> {};

TEST_P(WindowsPortList, ListsEveryPortOnceInNameOrder) {
  const Ports ports = windows_port_list(GetParam().devices, GetParam().mapped);
  // Must stop the test on a mismatch, since the loop indexes `expected` by positions in `ports`.
  // Equal sizes also rule out a port listed twice.
  ASSERT_EQ(ports.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].device, GetParam().expected[i].device) << i;
    EXPECT_EQ(ports[i].description, GetParam().expected[i].description) << i;
  }
}

const SerialPortInfo adapter7{"COM7", "USB Serial Port (COM7)"};
const SerialPortInfo adapter3{"COM3", "Prolific USB-to-Serial Comm Port (COM3)"};

// The order goes by port number: as plain text COM10 would come before COM3. A port known only to
// the map has its name as description, while one in both sources keeps the device's entry, even
// where the map writes com7 for COM7. Of repeats within one source the first stays, so COM5 wins
// over Com5 and adapter7 over "Other". The lambda turns `name` into part of the test's name, so
// each must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPortList,
    ::testing::Values(
        Join{"nothing", {}, {}, {}},
        Join{"only_devices", {adapter7, adapter3}, {}, {adapter3, adapter7}},
        Join{"only_the_map", {}, {"COM1", "COM5"}, {{"COM1", "COM1"}, {"COM5", "COM5"}}},
        // An adapter whose driver SetupAPI does not know beside one it does.
        Join{"a_port_only_the_map_knows_is_kept", {adapter7}, {"COM5"}, {{"COM5", "COM5"}, adapter7}},
        Join{"a_device_in_the_map_keeps_its_friendly_name", {adapter7}, {"COM7"}, {adapter7}},
        Join{"names_differing_in_case_are_one_port", {adapter7}, {"com7", "COM5", "Com5"}, {{"COM5", "COM5"}, adapter7}},
        Join{"both_sources_together_in_name_order", {adapter7, adapter3}, {"COM9", "COM3", "COM1"},
             {{"COM1", "COM1"}, adapter3, adapter7, {"COM9", "COM9"}}},
        Join{"com10_after_com3", {{"COM10", "USB Serial Port (COM10)"}}, {"COM3", "COM1"},
             {{"COM1", "COM1"}, {"COM3", "COM3"}, {"COM10", "USB Serial Port (COM10)"}}},
        Join{"a_port_twice_in_one_source_is_listed_once", {adapter7, {"COM7", "Other"}}, {"COM2", "COM2"},
             {{"COM2", "COM2"}, adapter7}},
        Join{"empty_names_are_no_ports", {{"", "Nameless"}}, {""}, {}}),
    [](const ::testing::TestParamInfo<Join>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::testing
