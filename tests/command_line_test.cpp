#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace boardscan {
namespace {

struct CommandLine {
  std::vector<std::string> arguments;
  std::optional<int> status;
  const char* first_line;  // of what is printed; empty: nothing printed
};

void PrintTo(const CommandLine& c, std::ostream* os) {
  for (const auto& argument : c.arguments) *os << argument << ' ';
}

class CommandLineAnswer : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineAnswer, ScanOnlyWithoutArguments) {
  std::ostringstream out;
  EXPECT_EQ(answer_command_line(GetParam().arguments, out), GetParam().status);
  const std::string printed = out.str();
  EXPECT_EQ(printed.substr(0, printed.find('\n')), GetParam().first_line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAnswer,
    ::testing::Values(CommandLine{{}, std::nullopt, ""},
                      CommandLine{{"--version"}, 0, "boardscan " BOARDSCAN_TEST_VERSION},
                      CommandLine{{"--help"}, 0, "usage: boardscan [--help | --version]"},
                      CommandLine{{"-h"}, 0, "usage: boardscan [--help | --version]"},
                      CommandLine{{"COM3"}, 2, "boardscan: unknown argument 'COM3'"},
                      CommandLine{{"--help", "--scan"}, 2, "boardscan: unknown argument '--scan'"},
                      CommandLine{{"--help", "--version"}, 2, "usage: boardscan [--help | --version]"}));

TEST(CommandLineHelp, NamesTheLineSettingsAndExitStatus) {
  std::ostringstream out;
  answer_command_line({"--help"}, out);
  for (const char* part : {"19200 baud, 8 data bits, no parity, 1 stop bit", "100 ms", "Exit status"}) {
    EXPECT_NE(out.str().find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace boardscan
