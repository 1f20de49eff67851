// The port is left as boardscan found it when a signal ends the program
// mid-scan: settings, exclusive mode and lock, while another program still
// holds the port, so that the next scan finds it free.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

#include <boardscan/console_operations.h>
#include "app/interrupt.h"
#include "simulated_bus.h"
#include "support/fakes.h"
#include "support/line_state.h"
#include "support/scan_lines.h"

namespace boardscan::testing {
namespace {

using std::chrono::milliseconds;

bool exclusive(int fd) {
  int flag = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &flag), 0);
  return flag != 0;
}

// Whether some other open of the port holds its lock.
bool locked(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return true;
  (void)flock(fd, LOCK_UN);
  return false;
}

// boardscan OPTIONS..., as a shell starts it: every signal at its default
// action, no core file. Standard error goes to `error_terminal` when given,
// a terminal that takes ANSI codes.
pid_t start_boardscan(const std::vector<std::string>& options, int error_terminal = -1) {
  std::vector<std::string> arguments = {"boardscan"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      (void)sigaction(signal_number, &by_default, nullptr);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (error_terminal >= 0) {
      dup2(error_terminal, STDERR_FILENO);
      setenv("TERM", "xterm", 1);
    }
    execv(BOARDSCAN_PROGRAM, argv.data());
    _exit(127);
  }
  return child;
}

struct SignalCase {
  const char* name;
  int signal_number;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// boardscan started on a port that another program keeps open throughout,
// with a line of its own: 4800 baud, 7 data bits, even parity, canonical.
class ProgramOnHeldPort : public ::testing::Test {
 protected:
  explicit ProgramOnHeldPort(std::map<int, sim::Node> nodes) : bus(std::move(nodes)) {}
  ~ProgramOnHeldPort() override { close(holder); }

  sim::SimulatedBus bus;
  int holder = open(bus.device().c_str(), O_RDWR | O_NOCTTY);
  LineState before = set_other_programs_line(holder);

  // boardscan --port DEVICE OPTIONS..., as a shell starts it: every signal
  // at its default action, no core file. Standard error goes to
  // `error_terminal` when given, a terminal that takes ANSI codes.
  pid_t start_program(const std::vector<std::string>& options, int error_terminal = -1) {
    std::vector<std::string> arguments = {"--port", bus.device()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return start_boardscan(arguments, error_terminal);
  }

  // Waits for boardscan's `count`th request on the bus: by then the port is
  // set and held. An exit on the way is reported as the status.
  bool requests_sent(pid_t child, std::size_t count, int& status) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bus.received().size() < count) {
      if (waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  // Ends boardscan by `signal_number` and checks that the port is as found.
  void end_and_check(pid_t child, int signal_number) {
    int status = 0;
    ASSERT_EQ(kill(child, signal_number), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(state_of(holder), before);
    EXPECT_FALSE(exclusive(holder));
    EXPECT_FALSE(locked(holder));
  }
};

// Node 2 answers; address 1, asked first, is silent and given 30 s: the
// signal comes while boardscan has the port for itself.
class SignalMidScan : public ProgramOnHeldPort, public ::testing::WithParamInterface<SignalCase> {
 protected:
  SignalMidScan() : ProgramOnHeldPort({{2, sim::Node{{1, 0, 8, 8, 8}, {}}}}) {}

  std::vector<std::string> scan() {
    TestPlatform test;
    scan_system_config(bus.device(), test.platform);
    return test.screen().texts();
  }
};

TEST_P(SignalMidScan, LeavesThePortAsFoundAndFreeForTheNextScan) {
  const pid_t child = start_program({"--timeout", "30000"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(requests_sent(child, 1, status)) << "no request; status " << status;
  // What boardscan holds mid-scan, as the other program sees it.
  EXPECT_NE(state_of(holder), before);
  EXPECT_TRUE(exclusive(holder));
  EXPECT_TRUE(locked(holder));
  end_and_check(child, GetParam().signal_number);

  // The port, still held by the other program, scans as before.
  std::vector<std::string> expected = {silent_line(1)};
  for (const std::string& line : found_block(2, {1, 0, 8, 8, 8}, {"Analog input board at address: 00"})) {
    expected.push_back(line);
  }
  for (int address = 3; address <= 16; ++address) expected.push_back(silent_line(address));
  EXPECT_EQ(scan(), expected);
  EXPECT_EQ(state_of(holder), before);
  EXPECT_FALSE(exclusive(holder));
}

// The keys and kill's usual signals, a closed terminal or pipe, timers and
// the limits a shell sets.
INSTANTIATE_TEST_SUITE_P(Signals, SignalMidScan,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGPIPE", SIGPIPE},
                                           SignalCase{"SIGQUIT", SIGQUIT}, SignalCase{"SIGALRM", SIGALRM},
                                           SignalCase{"SIGUSR1", SIGUSR1}, SignalCase{"SIGUSR2", SIGUSR2},
                                           SignalCase{"SIGXCPU", SIGXCPU}, SignalCase{"SIGXFSZ", SIGXFSZ}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C while --detect searches an empty bus, once it has set the open
// port to its second setting: the port goes back to the other program's
// line, not to a setting of the search.
class SignalMidDetection : public ProgramOnHeldPort {
 protected:
  SignalMidDetection() : ProgramOnHeldPort({}) {}
};

TEST_F(SignalMidDetection, LeavesThePortAsFound) {
  // 16 silent addresses at 4800 8N1, then boardscan's default 19200 8N1.
  const pid_t child = start_program({"--detect", "--baud", "4800", "--timeout", "100"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(requests_sent(child, 17, status)) << "too few requests; status " << status;
  EXPECT_NE(state_of(holder), before);
  const LineState searching = state_of(holder);
  EXPECT_EQ(cfgetospeed(&searching.settings), B19200);
  EXPECT_TRUE(exclusive(holder));
  end_and_check(child, SIGINT);
}

// Ctrl+C while several buses listen at once, each with its own watch: the
// first is noted by all of them, and a second ends the program as it would
// have without them, while one is still alive and after they all are gone.
// A child process takes the signals; an alarm ends one that never ends.
TEST(InterruptWatches, ASecondCtrlCEndsTheProgramWhateverWatchesLive) {
  const auto ended_by = [](void (*steps)()) {
    const pid_t child = fork();
    if (child == 0) {
      (void)signal(SIGINT, SIG_DFL);
      alarm(30);
      steps();
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
  };
  // The second Ctrl+C while the first watch is still alive.
  EXPECT_EQ(ended_by([] {
              const InterruptWatch first;
              {
                const InterruptWatch second;
                (void)raise(SIGINT);
                if (!first.interrupted() || !second.interrupted()) _exit(3);
              }
              (void)raise(SIGINT);
            }),
            SIGINT);
  // Both watches gone, in the order they came: Ctrl+C ends the program at once.
  EXPECT_EQ(ended_by([] {
              {
                auto first = std::make_unique<InterruptWatch>();
                const InterruptWatch second;
                first.reset();
              }
              (void)raise(SIGINT);
            }),
            SIGINT);
}

// Four buses scanned at once, each port held throughout by another program
// with a line of its own; address 1, asked first on every bus, is silent and
// given 30 s: SIGTERM comes while boardscan holds all four (at a speed from
// the usual table, or one set by its number), and every port is put back.
class SignalMidSeveralBuses : public ::testing::TestWithParam<int> {};

TEST_P(SignalMidSeveralBuses, LeavesEveryPortAsFound) {
  constexpr std::size_t bus_count = 4;
  std::vector<std::unique_ptr<sim::SimulatedBus>> buses;
  std::vector<int> holders;
  std::vector<LineState> before;
  std::vector<std::string> arguments = {"--timeout", "30000", "--baud", std::to_string(GetParam())};
  for (std::size_t i = 0; i < bus_count; ++i) {
    buses.push_back(std::make_unique<sim::SimulatedBus>(std::map<int, sim::Node>{{2, sim::Node{{1, 0, 8, 8, 8}, {}}}},
                                                        sim::LineOptions{.baud = 0}));
    holders.push_back(open(buses.back()->device().c_str(), O_RDWR | O_NOCTTY));
    before.push_back(set_other_programs_line(holders.back()));
    arguments.insert(arguments.end(), {"--port", buses.back()->device()});
  }
  const pid_t child = start_boardscan(arguments);
  ASSERT_GT(child, 0);
  // Every bus has had its first request: each port is set and held.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (const auto& bus : buses) {
    while (bus->received().empty()) {
      ASSERT_NE(waitpid(child, &status, WNOHANG), child) << "ended early; status " << status;
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no request on " << bus->device();
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  for (std::size_t i = 0; i < bus_count; ++i) {
    EXPECT_NE(state_of(holders[i]), before[i]);
    EXPECT_TRUE(exclusive(holders[i]));
    EXPECT_TRUE(locked(holders[i]));
  }
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  for (std::size_t i = 0; i < bus_count; ++i) {
    SCOPED_TRACE(buses[i]->device());
    EXPECT_EQ(state_of(holders[i]), before[i]);
    EXPECT_FALSE(exclusive(holders[i]));
    EXPECT_FALSE(locked(holders[i]));
    close(holders[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SignalMidSeveralBuses, ::testing::Values(19200, 250000),
                         [](const auto& info) { return std::to_string(info.param) + "baud"; });

// A terminal 40 columns wide for standard error: what the program writes
// there can be read back.
class NarrowTerminal {
 public:
  NarrowTerminal() {
    grantpt(near_);
    unlockpt(near_);
    far_ = open(ptsname(near_), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 24;
    ioctl(near_, TIOCSWINSZ, &size);
    fcntl(near_, F_SETFL, fcntl(near_, F_GETFL) | O_NONBLOCK);
  }
  ~NarrowTerminal() {
    close_far();
    close(near_);
  }
  NarrowTerminal(const NarrowTerminal&) = delete;
  NarrowTerminal& operator=(const NarrowTerminal&) = delete;

  int far() const { return far_; }
  void close_far() {
    if (far_ >= 0) close(far_);
    far_ = -1;
  }
  // What was written so far.
  std::string shown() {
    std::string text;
    std::array<char, 4096> buffer{};
    ssize_t count = 0;
    while ((count = read(near_, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), count);
    return text;
  }

 private:
  int near_ = posix_openpt(O_RDWR | O_NOCTTY);
  int far_ = -1;
};

// The progress line on a 40-column terminal when a signal ends the search:
// it is erased on the way out, and the port is put back all the same.
class SignalMidDetectionOnTerminal : public SignalMidDetection, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalMidDetectionOnTerminal, ErasesTheProgressLineAndLeavesThePortAsFound) {
  NarrowTerminal terminal;
  const pid_t child = start_program({"--detect", "--baud", "4800", "--timeout", "100"}, terminal.far());
  ASSERT_GT(child, 0);
  terminal.close_far();
  int status = 0;
  ASSERT_TRUE(requests_sent(child, 17, status)) << "too few requests; status " << status;
  end_and_check(child, GetParam().signal_number);
  const std::string shown = terminal.shown();
  EXPECT_NE(shown.find("\r19200 8N1 (2 of 20), address 1 of 16\x1b[K"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\x1b[K\r\x1b[K")) << shown;
  // Every update fits in the 40 columns: nothing wraps.
  for (std::size_t start = 0; (start = shown.find('\r', start)) != std::string::npos; ++start) {
    EXPECT_LT(shown.find('\x1b', start) - start - 1, 40u) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidDetectionOnTerminal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardscan::testing
