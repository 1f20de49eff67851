// The order ports are listed in: names as a person reads them.

#include "serial/port_name_order.h"

#include <gtest/gtest.h>

namespace boardscan::testing {
namespace {

// Both names are given in the expected order, so one entry serves for the check in either
// direction.
struct Pair {
  const char* first;   // comes first
  const char* second;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << p.first << " < " << p.second; }

class NameOrder : public ::testing::TestWithParam<Pair> {};

// The reverse check matters because a comparison that is true both ways would pass the first line
// and yet be unusable for sorting.
TEST_P(NameOrder, ComesFirstAndNotTheOtherWayRound) {
  EXPECT_TRUE(comes_before_by_name(GetParam().first, GetParam().second));
  EXPECT_FALSE(comes_before_by_name(GetParam().second, GetParam().first));
}

// Runs of digits count as numbers: byte by byte, "/dev/ttyUSB10" would come before "/dev/ttyUSB2".
// Case gives way to the number, so "com2" precedes "COM3" although 'c' sorts after 'C' in ASCII. A
// name that is the beginning of another comes first.
INSTANTIATE_TEST_SUITE_P(
    Pairs, NameOrder,
    ::testing::Values(Pair{"/dev/ttyUSB2", "/dev/ttyUSB10"}, Pair{"COM3", "COM10"}, Pair{"COM9", "COM10"},
                      Pair{"/dev/ttyS0", "/dev/ttyS1"}, Pair{"/dev/ttyS3", "/dev/ttyUSB0"},
                      Pair{"/dev/ttyACM0", "/dev/ttyS0"}, Pair{"com2", "COM3"}, Pair{"COM3", "com4"},
                      Pair{"COM", "COM1"}, Pair{"/dev/ttyUSB1", "/dev/ttyUSB1.0"},
                      // Ties as read are still put in one fixed order.
                      Pair{"COM01", "COM1"}, Pair{"COM1", "com1"},
                      // More digits than any integer holds.
                      Pair{"COM99999999999999999999", "COM100000000000000000000"}));

// Standard sorting needs a strict order, in which nothing precedes itself; the empty name and one
// made of digits alone are included.
TEST(NameOrder, NoNameComesBeforeItself) {
  for (const char* name : {"", "COM3", "/dev/ttyUSB0", "007"}) EXPECT_FALSE(comes_before_by_name(name, name)) << name;
}

TEST(NameOrder, SortsPortsKeepingTheirDescriptions) {
  std::vector<SerialPortInfo> ports = {{"/dev/ttyS2", "ttyS2"},
                                       {"/dev/ttyS0", "ttyS0"},
                                       {"/dev/ttyUSB10", "FT232R USB UART"},
                                       {"/dev/ttyS3", "ttyS3"},
                                       {"/dev/ttyUSB2", "CP2102 USB to UART"}};
  sort_by_name(ports);
  std::vector<std::string> order;
  for (const SerialPortInfo& port : ports) order.push_back(port.device + "=" + port.description);
  // Device and description are joined into one string, so the comparison also fails if sorting
  // moves a name without its description.
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyS0=ttyS0", "/dev/ttyS2=ttyS2", "/dev/ttyS3=ttyS3",
                                             "/dev/ttyUSB2=CP2102 USB to UART",
                                             "/dev/ttyUSB10=FT232R USB UART"}));
}

}  // namespace
}  // namespace boardscan::testing
