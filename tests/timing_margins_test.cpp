// The timing margins of a line in use, from rows of reads of the port as a
// listening master made them: silences before requests and answers named
// short only where the reads prove them short, answers near a master's
// time-out, a USB adapter's lumps, and their text and JSON.

#include "rtu/bus_listener.h"
#include "terminal/ansi_console.h"

#include <boardscan/bus_listening.h>
#include <boardscan/result_json.h>
#include <boardscan/result_text.h>
#include "scan/bus_listening.h"
#include "scan/timing_margins.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace boardscan {

// A finding as a failed expectation shows it.
void PrintTo(const TimingMargin& m, std::ostream* os) {
  *os << margin_kind_name(m.kind) << " " << m.address.value_or(-1) << " x" << m.count << " " << m.least.count()
      << "/" << m.median.count() << "/" << m.limit.count() << " us";
}

namespace {

using rtu::Bytes;
using rtu::Micros;
using rtu::with_crc;

// 9600 8N1: a character takes 1042 us, 3.5 characters (of 11 bits) 4011 us.
LineSettings at_9600() {
  LineSettings line;
  line.baud = 9600;
  return line;
}

Bytes read_registers(int slave, int first, int count) {
  return rtu::frame(slave, modbus::read_request(modbus::read_input_registers, first, count));
}

const Bytes read_of_1 = read_registers(1, 0, 5);
const Bytes read_of_2 = read_registers(2, 0, 5);
const Bytes answer_of_1 = with_crc({1, 4, 10, 0, 2, 0, 0, 0, 3, 0, 8, 0, 8});

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A read of the port at `at`: the bytes it returned (none: a look that found
// nothing), which came after `since` (the start of a read before it that
// took all that was waiting).
struct Read {
  long long at;
  Bytes bytes;
  long long since = rtu::ByteStream::unbounded.count();
};

// The frames a listener places from the reads, summed up into a report.
BusListening heard(const std::vector<Read>& reads, const LineSettings& line = at_9600()) {
  rtu::BusListener listener(line);
  ListeningSummary summary(line);
  for (const Read& read : reads) {
    listener.heard(Micros(read.at), read.bytes, Micros(read.since));
    summary.add(listener.take_frames());
  }
  listener.finish();
  summary.add(listener.take_frames());
  BusListening report;
  summary.add_to(report);
  return report;
}

struct Case {
  const char* name;
  std::vector<Read> reads;
  std::vector<TimingMargin> margins;
  std::uint64_t told;
  std::uint64_t too_coarse;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Margins : public ::testing::TestWithParam<Case> {};

TEST_P(Margins, AreNamedOnlyWhereTheReadsProveThem) {
  const BusListening report = heard(GetParam().reads);
  EXPECT_EQ(report.margins, GetParam().margins);
  EXPECT_EQ(report.silences_told, GetParam().told);
  EXPECT_EQ(report.silences_too_coarse, GetParam().too_coarse);
  EXPECT_EQ(report.frame_gap, Micros(4011));
}

constexpr Micros gap{4011};

// The silence's longest: the next frame's first byte at the latest, less the
// earliest the frame before can have ended, less the first character
// (1042 us). Its shortest: the first byte's earliest less the end's latest,
// less the character.
INSTANTIATE_TEST_SUITE_P(
    Rows, Margins,
    ::testing::Values(
        // The answer's silence lies within 6.6 and 8.7 ms; the master's next
        // request began at most 18.5 - 16.0 - 1.0 = 1.5 ms after it.
        Case{"master_asks_too_soon",
             {{0, {}}, {8400, read_of_1, 7300}, {12000, {}}, {17000, answer_of_1, 16000}, {18500, read_of_2, 17500},
              {30000, {}}},
             {{MarginKind::master_gap_short, 2, 1, Micros(1458), Micros(1458), gap}},
             2,
             0},
        // The answer began at most 10.5 - 7.3 - 1.0 = 2.2 ms after the request.
        Case{"node_answers_too_soon",
             {{0, {}}, {8400, read_of_1, 7300}, {9000, {}}, {10500, answer_of_1, 9500}, {40000, {}}},
             {{MarginKind::turnaround_short, 1, 1, Micros(2158), Micros(2158), gap}},
             1,
             0},
        // Between 3.1 and 5.2 ms: not proven short, and the reads were close
        // enough that a short one would have shown.
        Case{"answer_in_time_read_closely",
             {{0, {}}, {8400, read_of_1, 7300}, {12000, {}}, {13500, answer_of_1, 12500}, {40000, {}}},
             {},
             1,
             0},
        // A busy computer, a UART's FIFO: request and answer handed over by
        // one read, 2 ms after a look that found nothing. They may have
        // waited together: nothing is proven of the silence between them.
        Case{"one_read_holds_both",
             {{38000, {}}, {40000, read_of_1 + answer_of_1}, {80000, {}}},
             {},
             0,
             1},
        // A USB adapter's 16 ms ticks: the answer's silence lies anywhere
        // between 0 and 30 ms.
        Case{"lumps_far_apart",
             {{0, {}}, {16000, read_of_1, 0}, {18000, {}}, {32000, answer_of_1, 18000}, {60000, {}}},
             {},
             0,
             1},
        // No look before the request: its end is not bounded.
        Case{"no_look_before", {{8000, read_of_1}, {9000, {}}, {10500, answer_of_1, 9500}, {40000, {}}}, {}, 0, 1},
        // Bytes in no frame before a request: no frame ended there.
        Case{"request_after_garbage", {{0, {}}, {5000, {0xff, 0xff, 0xff}, 4000}, {6000, read_of_1, 5500}}, {}, 0, 0},
        // An answer begun at least 305.0 - 8.4 - 1.0 = 295.6 ms after its
        // request: close to the 500 ms a master commonly waits.
        Case{"answer_near_a_time_out",
             {{0, {}}, {8400, read_of_1, 7300}, {300000, {}}, {310000, answer_of_1, 305000}, {400000, {}}},
             {{MarginKind::turnaround_near_timeout, 1, 1, Micros(295558), Micros(295558),
               Micros(typical_master_timeout)}},
             1,
             0},
        // At most 310.0 - 7.3 - 1.0 = 301.7 ms, perhaps much less: not
        // proven near.
        Case{"answer_perhaps_near_a_time_out",
             {{0, {}}, {8400, read_of_1, 7300}, {310000, answer_of_1, 9000}, {400000, {}}},
             {},
             0,
             1}),
    [](const auto& info) { return std::string(info.param.name); });

// A master that looks when the listener asks proves a long silence long:
// a character after 3.5 characters have passed since the request's end, it
// looks once more, and the answer 30 ms later is told from a short one.
TEST(Margins, TheListenerLooksOnceMoreToProveASilenceLong) {
  rtu::BusListener listener(at_9600());
  ListeningSummary summary(at_9600());
  listener.heard(Micros(0), {});
  listener.heard(Micros(8400), read_of_1, Micros(7300));
  ASSERT_EQ(listener.look_again(), Micros(8400 + 4011));
  listener.heard(Micros(8400 + 4011), {});
  ASSERT_EQ(listener.look_again(), Micros(8400 + 4011 + 1042));
  listener.heard(Micros(8400 + 4011 + 1042), {});
  EXPECT_EQ(listener.look_again(), std::nullopt);
  listener.heard(Micros(30000), answer_of_1, Micros(20000));
  listener.finish();
  summary.add(listener.take_frames());
  BusListening report;
  summary.add_to(report);
  EXPECT_EQ(report.margins, std::vector<TimingMargin>{});
  EXPECT_EQ(report.silences_told, 1U);
  EXPECT_EQ(report.silences_too_coarse, 0U);
}

// A line polled every 112 ms through a USB adapter whose latency timer hands
// bytes over every 16 ms: the request in one lump, the answer in the next
// (its reads a little late, as a program's are). Answers read as they come
// instead show no period.
std::vector<Read> polled(bool lumps) {
  std::vector<Read> reads;
  long long start = 0;
  for (int exchange = 0; exchange < 16; ++exchange) {
    const long long late = 100 * (exchange % 4);  // us
    const long long request = start + 16000 + late;
    const long long answer = lumps ? request + 16000 : request + 9000 + 1300 * (exchange % 5);
    reads.push_back({request, read_of_1, request - 1000});
    reads.push_back({request + 2000, {}});
    reads.push_back({answer, answer_of_1, request + 2000});
    reads.push_back({answer + 4011, {}});
    start += 112000;
  }
  return reads;
}

TEST(Margins, LumpsAFixedPeriodApartAreAUsbAdaptersLatencyTimer) {
  const BusListening report = heard(polled(true));
  ASSERT_EQ(report.margins.size(), 1U);
  const TimingMargin& lumps = report.margins[0];
  EXPECT_EQ(lumps.kind, MarginKind::usb_latency);
  EXPECT_EQ(lumps.address, std::nullopt);
  EXPECT_EQ(lumps.limit, Micros(16000));
  EXPECT_EQ(lumps.count, 31U);
  // The answers' silences hidden in the lumps; the requests' long enough.
  EXPECT_EQ(report.silences_told, 15U);
  EXPECT_EQ(report.silences_too_coarse, 16U);
  EXPECT_EQ(heard(polled(false)).margins, std::vector<TimingMargin>{});
}

// An hour of a line whose master asks too soon keeps what a second does:
// a finding's times in fixed buckets, not one per frame. Each request ends
// within 0.5 to 1.5 ms, its answer begins 9.0 to 10.0 ms in, and the next
// request ends 1.5 to 2.4 ms after the answer: at most 1.5 to 2.4 ms after
// the answer's end, less the character.
TEST(Margins, SummedUpAsTheFramesCome) {
  rtu::BusListener listener(at_9600());
  ListeningSummary summary(at_9600());
  long long start = 0;
  listener.heard(Micros(start), {});
  for (int exchange = 0; exchange < 20000; ++exchange) {
    listener.heard(Micros(start + 1500), read_of_1, Micros(start + 500));
    listener.heard(Micros(start + 6000), {});
    listener.heard(Micros(start + 10000), answer_of_1, Micros(start + 9000));
    start += 10000 + 100 * (exchange % 10);
    summary.add(listener.take_frames());
  }
  listener.finish();
  summary.add(listener.take_frames());
  BusListening report;
  summary.add_to(report);
  ASSERT_EQ(report.margins.size(), 1U);
  const TimingMargin& soon = report.margins[0];
  EXPECT_EQ(soon.kind, MarginKind::master_gap_short);
  EXPECT_EQ(soon.address, 1);
  EXPECT_EQ(soon.count, 19999U);
  EXPECT_EQ(soon.least, Micros(1458));
  EXPECT_GE(soon.median, Micros(1800));
  EXPECT_LE(soon.median, Micros(2000));
  EXPECT_EQ(report.silences_told, 39999U);
  EXPECT_EQ(report.silences_too_coarse, 0U);
}

// Text and JSON: each finding with its address, times, limit and what to
// do; a clean line gives an empty list.
TEST(Margins, ReportShowsEachFindingAndWhatToDo) {
  BusListening report = heard({{0, {}},
                               {8400, read_of_1, 7300},
                               {9000, {}},
                               {10500, answer_of_1, 9500},
                               {12000, {}},
                               {13000, read_of_2, 12400},
                               {60000, {}}});
  report.settings = at_9600();
  ASSERT_EQ(report.margins.size(), 2U) << ::testing::PrintToString(report.margins);
  std::ostringstream out;
  AnsiConsole console(out, false);
  print_margins(report, console);
  EXPECT_EQ(out.str(),
            "\nTiming margins: 2 found in 2 silences before requests and answers, 3.5 characters being 4.0 ms\n"
            "master_gap_short at address 2: a master began 1 request to address 2 less than 3.5 characters "
            "(4.0 ms) after the frame before ended: at most 2.4 ms least, 2.4 ms median; the nodes may take the "
            "two frames for one and drop the request: make the master keep 4.0 ms or more of silence before each "
            "request\n"
            "turnaround_short at address 1: address 1 began 1 answer less than 3.5 characters (4.0 ms) after the "
            "request ended: at most 2.1 ms least, 2.1 ms median; a master, or an adapter still turning its line "
            "round, may miss the answer's start: set the node's answer delay to 4.0 ms or more\n");
  const auto json =
      nlohmann::json::parse(json_listening_report({"test", "line", std::nullopt, report, std::nullopt, {}, {}}));
  ASSERT_EQ(json["margins"].size(), 2U);
  EXPECT_EQ(json["margins"][0]["kind"], "master_gap_short");
  EXPECT_EQ(json["margins"][0]["address"], 2);
  EXPECT_EQ(json["margins"][0]["count"], 1);
  EXPECT_EQ(json["margins"][0]["least_ms"], 2.4);
  EXPECT_EQ(json["margins"][0]["median_ms"], 2.4);
  EXPECT_EQ(json["margins"][0]["limit_ms"], 4.0);
  EXPECT_EQ(json["margins"][0]["text"], margin_text(report.margins[0]));
  EXPECT_EQ(json["margins"][1]["kind"], "turnaround_short");
  EXPECT_EQ(json["silences"], (nlohmann::json{{"frame_gap_ms", 4.0}, {"told", 2}, {"too_coarse", 0}}));

  BusListening clean = heard({{0, {}}, {8400, read_of_1, 7300}, {12000, {}}, {13500, answer_of_1, 12500}});
  clean.settings = at_9600();
  std::ostringstream clean_out;
  AnsiConsole clean_console(clean_out, false);
  print_margins(clean, clean_console);
  EXPECT_EQ(clean_out.str(),
            "\nTiming margins: none found in 1 silence before requests and answers, 3.5 characters being 4.0 ms\n");
  const auto clean_json =
      nlohmann::json::parse(json_listening_report({"test", "line", std::nullopt, clean, std::nullopt, {}, {}}));
  EXPECT_EQ(clean_json["margins"], nlohmann::json::array());

  BusListening coarse = heard({{38000, {}}, {40000, read_of_1 + answer_of_1}, {80000, {}}});
  std::ostringstream coarse_out;
  AnsiConsole coarse_console(coarse_out, false);
  print_margins(coarse, coarse_console);
  EXPECT_NE(coarse_out.str().find("\nToo coarse to tell: 1 of 1 silences, whose bytes the port handed over together"),
            std::string::npos)
      << coarse_out.str();
}

}  // namespace
}  // namespace boardscan
