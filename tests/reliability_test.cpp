// Faults of the line, the port and the keyboard that a scan must survive.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/entry.h"
#include "platform/failures.h"
#include "scan/node_scan.h"
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

using sim::Node;

const std::map<int, Node> one_node = {{1, Node{{1, 0, 8, 8, 8}, {}}}};

std::vector<std::string> scan_lines(sim::SimulatedBus& bus, TestPlatform& test) {
  scan_system_config(bus.device(), test.platform);
  return test.screen().texts();
}

TEST(NoisyLine, AdapterEchoIsNamedAtEveryAddress) {
  TestPlatform test;
  sim::SimulatedBus bus(one_node, {0, true, 0});
  const auto lines = scan_lines(bus, test);
  ASSERT_EQ(lines.size(), 16u);
  for (int address = 1; address <= 16; ++address) {
    EXPECT_EQ(lines[static_cast<std::size_t>(address - 1)],
              silent_line(address, "heard our own request echoed back: switch off the adapter's echo"));
  }
}

TEST(NoisyLine, FloodOfRandomBytesNeverHangsAndEveryAddressIsReported) {
  TestPlatform test;
  sim::SimulatedBus bus(one_node, {0, false, 1 << 20});
  const auto lines = scan_lines(bus, test);
  const auto silent = test.screen().starting_with("No boards at MODBUS address:");
  EXPECT_EQ(silent.size(), 16u);
  for (const auto& line : silent) {
    const bool named = line.text.find("garbled answer") != std::string::npos ||
                       line.text.find("broke off") != std::string::npos ||
                       line.text.find("no answer within 100 ms") != std::string::npos;
    EXPECT_TRUE(named) << line.text;
  }
  // Our side sent nothing but the sixteen reads.
  EXPECT_EQ(bus.received().size(), 16u);
}

TEST(BusyPort, HeldByAnotherProgramIsNamed) {
  TestPlatform test;
  sim::SimulatedBus bus(one_node);
  const int holder = open(bus.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const auto lines = scan_lines(bus, test);
  close(holder);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], silent_line(1, "cannot open " + bus.device() + ": in use by another program"));
  EXPECT_TRUE(bus.received().empty());
}

// The description of the first address's failure, scanned by a user who may
// not open the port: root drops to nobody in a child process to be one.
std::string scan_without_permission(const std::string& device) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    std::string description;
    try {
      RtuMaster master;
      master.open_node(device, 1);
      description = "opened";
    } catch (const CommunicationFailure& failure) {
      description = failure.what();
    }
    (void)!write(pipe_fds[1], description.data(), description.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string description;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) description.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return description;
}

TEST(BusyPort, PermissionDeniedIsNamed) {
  sim::SimulatedBus bus(one_node);
  ASSERT_EQ(chmod(bus.device().c_str(), 0600), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(bus.device().c_str(), 0), 0);
  }
  EXPECT_EQ(scan_without_permission(bus.device()),
            "cannot open " + bus.device() + ": permission denied (is the user allowed to use serial ports?)");
}

}  // namespace
}  // namespace boardscan::testing
