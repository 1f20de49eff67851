#include "sim_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace boardscan::sim {
namespace {

TEST(SimOptions, PresetsNodesAndFaultsCombine) {
  const SimOptions options = parse_sim_options(
      {"--preset", "plc", "--node", "9=1,2,3,4,65535", "--fault", "9=late:250", "--fault", "1=exception:11",
       "--baud", "0", "--log", "/tmp/x.log"});
  EXPECT_EQ(options.nodes.size(), presets()[0].nodes.size() + 1);
  EXPECT_EQ(options.nodes.at(9).registers, (std::array<std::uint16_t, 5>{1, 2, 3, 4, 65535}));
  EXPECT_EQ(options.nodes.at(9).fault.kind, FaultKind::late);
  EXPECT_EQ(options.nodes.at(9).fault.delay, std::chrono::milliseconds(250));
  EXPECT_EQ(options.nodes.at(1).fault.kind, FaultKind::exception);
  EXPECT_EQ(options.nodes.at(1).fault.exception_code, 11);
  EXPECT_EQ(options.line.baud, 0);
  EXPECT_EQ(options.log_file, "/tmp/x.log");
}

struct BadCase {
  std::vector<std::string> arguments;
  const char* named;  // the bad value the message must name
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.named; }

class BadSimOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSimOptions, AreRefusedNamingTheValue) {
  try {
    parse_sim_options(GetParam().arguments);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSimOptions,
    ::testing::Values(BadCase{{"--preset", "scada"}, "scada"}, BadCase{{"--node", "0=1,2,3,4,5"}, "'0'"},
                      BadCase{{"--node", "248=1,2,3,4,5"}, "248"}, BadCase{{"--node", "1=1,2,3,4,65536"}, "65536"},
                      BadCase{{"--node", "1=1,2,3,4"}, "1,2,3,4"}, BadCase{{"--node", "1=1,2,3,4,5,6"}, "1,2,3,4,5,6"},
                      BadCase{{"--node", "3"}, "'3'"}, BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=noisy"}, "noisy"},
                      BadCase{{"--fault", "4=silent"}, "4"}, BadCase{{"--baud", "fast"}, "fast"},
                      BadCase{{"--baud"}, "--baud"}, BadCase{{"--verbose"}, "--verbose"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=late"}, "late"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=babble"}, "babble"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=short-late:soon"}, "soon"},
                      BadCase{{"--node", "1=1,2,3,4,5", "--fault", "1=glitch:2"}, "glitch:2"}));

}  // namespace
}  // namespace boardscan::sim
