#pragma once
// Listening to a line in use without sending a byte (--listen): the
// settings it runs at, the requests heard, each address's answers and faults.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/bus_health.h>
#include <boardscan/library.h>
#include <boardscan/line_detection.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

// A request another master sent, as heard: the address, the function code
// and, for the functions that read or write a run of registers or coils
// (1 to 4, 15, 16), the first and how many; with how often it was heard.
// Of one address and function, the first distinct_runs_kept runs are kept
// apart; requests for any other run are counted in one more entry with
// `other_runs` set (first and count none), so that an hour of noise, whose
// frames hold by chance now and then, keeps no more than the addresses and
// functions it holds.
struct RequestHeard {
  int address = 0;  // 0: a broadcast
  int function = 0;
  std::optional<int> first;
  std::optional<int> count;
  int times = 0;
  bool other_runs = false;
  bool operator==(const RequestHeard&) const = default;
};
inline constexpr int distinct_runs_kept = 4;

// What was heard of one slave address on a line in use.
struct AddressHeard {
  int address = 0;
  int requests = 0;        // requests to it
  int answers = 0;         // its answers, exceptions included
  std::map<int, int> exceptions;  // how many exceptions it answered, by exception code
  int unanswered = 0;      // requests that another request to it and its function followed before its answer
  int broken_answers = 0;  // its answers cut short or garbled
  // Of its answers whose time the reads of the port bound (timed_answers),
  // how long after the request's end they began: least, median and most
  // (zero without). Each is an upper bound, never shorter than the time
  // the node can have taken; with times_exact they are the times to within
  // two character times (or a millisecond), else the node may have been
  // quicker than each ("at most").
  int timed_answers = 0;
  bool times_exact = true;
  std::chrono::microseconds least{};
  std::chrono::microseconds median{};
  std::chrono::microseconds most{};
  // The same times, every one (to a tenth of a millisecond), for their
  // quantiles.
  AnswerTimes answer_times{};
  bool operator==(const AddressHeard&) const = default;
};

// What the timing of a line in use leaves too little room for.
enum class MarginKind {
  // A master began a request less than 3.5 characters after the frame before
  // ended: the nodes may take both for one frame and drop the request.
  master_gap_short,
  // A node began its answer less than 3.5 characters after the request
  // ended: a master, or an adapter still turning its driver round, may miss
  // its start.
  turnaround_short,
  // A node's answers began so late that a master waiting a common time-out
  // (typical_master_timeout) has less than twice their time.
  turnaround_near_timeout,
  // The adapter echoes what is sent (a scan hears it; a listening sends
  // nothing): a master that does not expect it may take the echo for the
  // answer, and a half-duplex adapter turns its line round only after it.
  echo,
  // Bytes reached the port in lumps a fixed period apart, as a USB adapter's
  // latency timer hands them over: the times are known only to that period.
  usb_latency,
};

// The time-out a master commonly waits for an answer (libmodbus's default;
// many PLCs wait a second), and how close to it an answer comes before it is
// named: half of it.
inline constexpr std::chrono::milliseconds typical_master_timeout{500};
inline constexpr std::chrono::milliseconds near_timeout{typical_master_timeout / 2};

// One finding about the line's timing, from its frames as the reads of the
// port prove their times. A short gap or turnaround counts only where the
// next frame's first byte came, at the latest, less than the limit after the
// earliest moment the frame before can have ended, so that bytes handed over
// together (a busy computer, a UART's FIFO, a USB adapter) never make one:
// least and median are then the longest each silence can have been. An
// answer near the time-out counts only where it began at least
// near_timeout after its request: least and median are the least it took.
// For usb_latency, least and median are the times between lumps, limit the
// period; for echo, count is the requests echoed and the times are zero.
struct TimingMargin {
  MarginKind kind = MarginKind::master_gap_short;
  // The node asked (master_gap_short: the request's address) or answering;
  // none for echo and usb_latency.
  std::optional<int> address;
  std::uint64_t count = 0;  // how often
  std::chrono::microseconds least{};
  std::chrono::microseconds median{};
  std::chrono::microseconds limit{};  // 3.5 characters, typical_master_timeout, or the period
  bool operator==(const TimingMargin&) const = default;
};

// A line in use, as heard without sending.
struct BusListening {
  // The settings at which valid frames were heard; none: nothing heard
  // anywhere (or, with the settings given, nothing heard at them).
  std::optional<LineSettings> settings;
  bool certain = false;         // a request and its answer were heard at them
  bool settings_given = false;  // they were given, not searched for
  std::vector<SettingTried> tried;  // each setting listened to in the search, in order
  std::chrono::milliseconds listened{};  // how long the line was listened to at the settings
  bool interrupted = false;     // the listening was ended early (Ctrl+C)
  // Each distinct request, by address, function and registers; broadcasts last.
  std::vector<RequestHeard> requests;
  std::vector<AddressHeard> addresses;   // each address asked or answering, ascending
  int unplaced_frames = 0;      // valid frames that are neither a request nor its answer
  std::size_t garbled_bytes = 0;  // bytes that formed no valid frame
  std::size_t bytes_not_kept = 0;  // bytes of a flood heard but not kept
  // The line's timing margins, by kind and address: empty on a clean line.
  std::vector<TimingMargin> margins;
  // 3.5 characters at the settings heard, and of the silences before a
  // request or an answer right after its request, how many the reads told
  // from it (their bounds less than it apart: a short one would have been
  // proven) and how many they were too coarse to tell (bytes in lumps).
  std::chrono::microseconds frame_gap{};
  std::uint64_t silences_told = 0;
  std::uint64_t silences_too_coarse = 0;
};

// How long listen_to_bus listens at each setting while it searches for them
// at most, and at the settings by default.
inline constexpr std::chrono::milliseconds listening_per_setting{1000};
inline constexpr std::chrono::milliseconds default_listening{8000};

// Where listening is: the setting (its place among all of them, from 1),
// how long it has been listened to and how long it will be at most.
struct ListeningProgress {
  const LineSettings& settings;
  int setting_number = 0;
  int setting_count = 0;  // 0: the settings were given or found, no search
  std::chrono::milliseconds listened{};
  std::chrono::milliseconds duration{};
  std::size_t frames = 0;  // valid frames heard at the setting so far
};

// Finds the settings of a line in use by listening, without sending a byte,
// and reports what it hears there. At each setting detect_line_settings
// would try, in the same order, it listens until the line is heard there
// (valid frames outnumbering the bursts of bytes that form none, or a
// request and its answer, which make it certain), for up to listening_per_setting, and leaves a setting early
// where bytes that form no valid frame keep coming; those steer the order
// as they do for detect_line_settings. At the setting where the line was
// heard it listens on until `duration` has passed there (the search's time
// at that setting counted in: listening_per_setting at the least; with
// `duration` zero, until a request and its answer are heard). With
// `given`, only `first` is listened to, for `duration`. `go_on` (may be
// empty) hears of the progress at least every 200 ms (setting_count 0 once
// the settings are known) and ends the listening early by returning false:
// the report so far is returned, `interrupted` set. The port is released
// when it ends. A PortFailure ends it and reaches the caller.
BOARDSCAN_API BusListening listen_to_bus(const std::string& port_name, const LineSettings& first, bool given,
                                         std::chrono::milliseconds duration, ModbusMaster& modbus,
                                         const std::function<bool(const ListeningProgress&)>& go_on);

// The health of a line heard without sending, from the other master's own
// exchanges, as repeated scans give it (diagnose): per address heard, its
// requests as asked, its answers of data as answered, and as failures the
// requests left unanswered (no_answer), its broken answers (garbled) and
// its exceptions (exception), with its answer times.
BOARDSCAN_API BusHealth listening_health(const BusListening& heard);

}  // namespace boardscan
