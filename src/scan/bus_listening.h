#pragma once
// The judgement of what listening at one setting heard, from the placed
// frames alone: no I/O here.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <boardscan/bus_listening.h>
#include <boardscan/line_detection.h>
#include <boardscan/modbus_master.h>
#include "scan/timing_margins.h"

namespace boardscan {

// What listening at one setting says of it: answered when a request and its
// answer were heard, or valid frames outnumbering the bursts of bytes that
// form none (at another speed such bytes now and then form a frame whose CRC
// holds; an answer broken after its request, and a burst at either end of
// the listening, which the start or the end may have cut, do not count);
// heard_garbage when anything else was heard, silent without bytes.
SettingOutcome listening_outcome(const Listened& listened);

// Adds what was heard at the settings to `report`: the requests, the
// addresses with their answers, times and faults, the frames not placed.
void add_heard(const Listened& listened, BusListening& report);

// Answer times as the report shows them, each rounded up to a tenth of a
// millisecond (a millisecond past 100 ms, a tenth of a second past 10 s),
// with how many answers took each: one count per step, in pages of steps
// made where a time falls, so what it holds is bounded by the longest time
// (a listening's length at most), never by the number of answers, and
// stays small where the times are few and far apart.
class AnswerTimeCounts {
 public:
  // `count` answers of `time`, rounded up to its step.
  void add(std::chrono::microseconds time, int count = 1);
  int count() const { return count_; }
  // Zero without answers.
  std::chrono::microseconds least() const { return time_of(least_); }
  std::chrono::microseconds most() const { return time_of(most_); }
  // The time above which fewer than half of the answers lie.
  std::chrono::microseconds median() const;
  // Each time heard, rising, with its count.
  template <typename Each>
  void each(Each each) const {
    for (const auto& [page, counts] : pages_) {
      for (std::size_t step = 0; step < page_steps; ++step) {
        if (counts[step] != 0) each(time_of(page * page_steps + step), counts[step]);
      }
    }
  }

 private:
  static constexpr std::size_t page_steps = 64;
  static std::size_t step_of(std::chrono::microseconds time);
  static std::chrono::microseconds time_of(std::size_t step);
  // By step / page_steps, the pages where a time fell.
  std::map<std::size_t, std::array<int, page_steps>> pages_;
  std::size_t least_ = 0;
  std::size_t most_ = 0;
  int count_ = 0;
};

// What a listening at one setting has heard, summed up as the frames come
// in: the counts that decide whether the setting is the line's, and the
// requests and each address's answers, times and faults. It keeps no frame:
// what it holds grows with the addresses, functions and runs of registers
// heard (and each address's answer times, one count per step shown),
// never with the number of frames, so an hour of a busy line or of noise
// costs what a few seconds do.
class ListeningSummary {
 public:
  // At `settings`: an answer time whose bounds lie within two character
  // times (or a millisecond) of each other counts as known exactly.
  explicit ListeningSummary(const LineSettings& settings);

  // Frames placed by the master, in the order heard, continuing those added before.
  void add(std::span<const HeardFrame> frames);

  std::size_t valid_frames() const { return valid_; }
  // A request and its answer were heard.
  bool certain() const { return answer_heard_; }
  // Whether what was heard says that the setting is the line's: a request
  // and its answer, or valid frames outnumbering the bursts of garbage (at
  // another speed bytes form a frame whose CRC holds now and then).
  bool line_heard() const;
  // Garbage enough, beyond the valid frames, to leave a setting.
  bool garbage_keeps_coming() const;
  SettingOutcome outcome(std::size_t bytes_not_kept) const;

  // Adds the requests, the addresses with their answers, times and faults,
  // the frames not placed and the timing margins to `report`. An address already in it counts
  // its least, median and most time as three answers.
  void add_to(BusListening& report) const;

 private:
  // The slave of the last frame, when it was a broken answer, not counted yet.
  std::optional<int> broken_answer_;
  // Bursts that count against a setting: bytes that form no frame, but not
  // a burst at either end of the listening, which the opening of the port
  // or the end of the time may have cut out of a whole frame.
  std::size_t garbage_bursts() const;
  void add_request(const HeardFrame& frame);

  struct Address {
    int requests = 0;
    int answers = 0;
    int unanswered = 0;
    int broken_answers = 0;
    std::map<int, int> exceptions;
    // Upper bounds of the answer times.
    AnswerTimeCounts times;
    bool exact = true;
  };

  std::chrono::microseconds exact_within_;
  LineMargins margins_;
  std::size_t frames_ = 0;
  std::size_t valid_ = 0;
  std::size_t garbled_ = 0;
  std::size_t garbled_bytes_ = 0;
  int unplaced_ = 0;
  bool first_garbled_ = false;
  bool last_garbled_ = false;
  bool answer_heard_ = false;

  std::vector<RequestHeard> requests_;  // in the order first heard
  // Where each run of each address and function is in requests_, and where
  // its other runs are.
  std::map<std::tuple<int, int, std::optional<int>, std::optional<int>>, std::size_t> request_at_;
  std::map<std::pair<int, int>, int> runs_;
  std::map<std::pair<int, int>, std::size_t> other_runs_at_;

  std::map<int, Address> addresses_;
  // Requests not answered yet, by address and function: the number of the
  // frame that was the request.
  std::map<std::pair<int, int>, std::size_t> waiting_;
  std::optional<std::pair<int, int>> last_request_;
};


}  // namespace boardscan
