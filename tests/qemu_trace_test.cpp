/*
 * Checks how the serial settings of an emulated port are read from QEMU's trace output. A table of
 * single lines goes through the parser, which gives either an event, with its time if the line has
 * one, or nothing. The second half writes a real file in a temporary directory and asks a follower
 * for the latest event after each change, so the order of writes and questions is what is being
 * tested. The follower keeps its state from one question to the next within a test.
 */
#include "qemu_trace.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace boardscan::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

struct TraceCase {
  const char* line;
  std::optional<TraceEvent> event;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.line; }

class TraceLine : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLine, IsReadAsTheLineSettingsItNames) { EXPECT_EQ(parse_trace_line(GetParam().line), GetParam().event); }

// The time as the parser must give it: whole seconds plus a fraction of six digits, read as
// microseconds.
const auto stamped = std::optional{seconds(1797415862) + microseconds(982327)};

// The expected settings list data bits before parity, while the trace line names parity first. A
// missing stamp is accepted and leaves the time empty, but a stamp with two fraction digits or
// other text before the event is refused. A carriage return at the end is tolerated, a further
// word is not, and a speed of 0 gives no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLine,
    ::testing::Values(
        TraceCase{"6212@1797415862.982327:serial_update_parameters baudrate=9600 parity='E' data=8 stop=1",
                  TraceEvent{stamped, {9600, 8, Parity::even, 1}}},
        TraceCase{"6212@1797415862.982327:serial_update_parameters baudrate=115200 parity='N' data=5 stop=2\r",
                  TraceEvent{stamped, {115200, 5, Parity::none, 2}}},
        TraceCase{"serial_update_parameters baudrate=1200 parity='O' data=7 stop=1",
                  TraceEvent{std::nullopt, {1200, 7, Parity::odd, 1}}},
        // Other events, other parities, and lines cut or spoilt.
        TraceCase{"6212@1797415862.982327:usb_serial_set_baud dev 1, baud rate 19200", std::nullopt},
        TraceCase{"6212@1797415862.982327:serial_update_parameters baudrate=9600 parity='M' data=8 stop=1",
                  std::nullopt},
        TraceCase{"6212@1797415862.982327:serial_update_parameters baudrate=9600 parity='E' data=8", std::nullopt},
        TraceCase{"6212@1797415862.982327:serial_update_parameters baudrate=9600 parity='E' data=8 stop=1 x",
                  std::nullopt},
        TraceCase{"6212@1797415862.98:serial_update_parameters baudrate=9600 parity='E' data=8 stop=1", std::nullopt},
        TraceCase{"garbage serial_update_parameters baudrate=9600 parity='E' data=8 stop=1", std::nullopt},
        TraceCase{"6212@1.000000:serial_update_parameters baudrate=0 parity='N' data=8 stop=1", std::nullopt},
        TraceCase{"", std::nullopt}));

// A trace file as QEMU writes it, followed as it grows.
class FollowedTrace : public ::testing::Test {
 protected:
  // Process number and test name keep runs side by side from sharing a file. The three members
  // must stay in this order, as each is initialised from the one before.
  std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                    ("boardscan-trace-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path path = directory / "trace.log";
  TraceFollower follower{path.string()};

  // Runs after the follower is built, so the follower starts with a path where neither file nor
  // directory exists yet.
  FollowedTrace() { std::filesystem::create_directories(directory); }
  ~FollowedTrace() override { std::filesystem::remove_all(directory); }

  // The stream closes on return, so the text is in the file before the next question. Passing
  // trunc as the mode replaces the content instead of adding to it.
  void append(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream file(path, std::ios::binary | mode);
    file << text;
  }
  // The time stamp is the same in every event, so which one is latest follows from the place in
  // the file alone.
  static std::string event(int baud, char parity) {
    return "1@1797415862.000001:serial_update_parameters baudrate=" + std::to_string(baud) + " parity='" + parity +
           "' data=8 stop=1\n";
  }
  std::string latest() {
    const auto found = follower.latest();
    return found ? speed_and_framing(found->line) : "none";
  }
};

TEST_F(FollowedTrace, TakesTheLatestEventAsTheFileAppearsGrowsAndBeginsAnew) {
  EXPECT_EQ(latest(), "none");  // QEMU has not started yet
  // Two events arrive in one write; the later of them counts.
  append(event(115200, 'N') + event(9600, 'E'));
  EXPECT_EQ(latest(), "9600 8E1");
  append("1@1797415862.000002:usb_serial_set_baud dev 1, baud rate 19200\n");
  EXPECT_EQ(latest(), "9600 8E1");
  append(event(19200, 'O'));
  EXPECT_EQ(latest(), "19200 8O1");
  // The file is now shorter than what was already read, and reading must begin again at its start.
  append(event(4800, 'N'), std::ios::trunc);  // QEMU started again on the same file
  EXPECT_EQ(latest(), "4800 8N1");
  // With the file gone the last event is forgotten, not repeated. The question in between matters:
  // the file made next has the same length as the one removed.
  std::filesystem::remove(path);
  EXPECT_EQ(latest(), "none");
  append(event(2400, 'E'));
  EXPECT_EQ(latest(), "2400 8E1");
}

TEST_F(FollowedTrace, AHalfWrittenLineIsWaitedForABoundedTimeThenTakenWhole) {
  append(event(19200, 'N'));
  const std::string next = event(9600, 'E');
  // The first 40 characters end inside the event's name, so this piece alone cannot be parsed.
  append(next.substr(0, 40));
  EXPECT_EQ(latest(), "19200 8N1");
  // Nobody completes the line during the call, so the follower must have waited and then given up,
  // answering with the older event.
  EXPECT_GT(follower.waited().count(), 0);
  // The rest makes sense only joined to the piece before it; a follower that had dropped that
  // piece would still answer 19200.
  append(next.substr(40));
  EXPECT_EQ(latest(), "9600 8E1");
}

}  // namespace
}  // namespace boardscan::sim
