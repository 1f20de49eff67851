#pragma once
// The timing margins of a line in use, summed up from its frames as they are
// heard: silences shorter than 3.5 characters before a request or an answer,
// answers close to a master's common time-out, bytes handed over in lumps a
// fixed period apart. From the bounds the reads of the port put on each
// frame's first and last byte alone: no I/O here.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boardscan/bus_health.h>
#include <boardscan/bus_listening.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

class LineMargins {
 public:
  // The periods a USB adapter's latency timer may hand bytes over at that
  // are looked for, in ms: shorter ones hide nothing that matters here.
  static constexpr int shortest_period = 4;
  static constexpr int longest_period = 32;
  // Lumps the period is told from at the least, and the share of their
  // distances that must be whole periods (to within an eighth of one).
  static constexpr std::uint64_t lumps_needed = 20;
  static constexpr double share_needed = 0.9;

  explicit LineMargins(const LineSettings& settings);

  // The next frame, in the order heard, continuing those added before.
  void add(const HeardFrame& frame);

  // Adds the findings, and the silences told and too coarse to tell, to
  // `report`; a finding of the same kind and address already in it gets the
  // counts added, the least of both, and the median of the one with more.
  void add_to(BusListening& report) const;

 private:
  using Micros = std::chrono::microseconds;
  void add_silence(const HeardFrame& frame, MarginKind kind);
  void add_lump(Micros at);

  Micros frame_gap_;
  Micros character_;
  // The frame before: its slave and function code when it was a valid
  // frame, whether it was a request, and the span of its last byte.
  struct Before {
    bool valid = false;
    bool request = false;
    int slave = 0;
    int function = 0;
    std::optional<Micros> last_earliest;
    Micros last_at{};
  };
  std::optional<Before> before_;
  // The times of each finding, by kind and address (-1: none).
  std::map<std::pair<MarginKind, int>, AnswerTimes> found_;
  std::uint64_t told_ = 0;
  std::uint64_t too_coarse_ = 0;

  // Lumps: the moments reads returned bytes, and for each period looked for
  // how many distances between lumps were whole periods, and which
  // multiples of it (1 to 64) they were.
  std::optional<Micros> last_lump_;
  std::uint64_t distances_ = 0;
  AnswerTimes lump_distances_;
  static constexpr std::size_t periods = longest_period - shortest_period + 1;
  std::array<std::uint64_t, periods> whole_periods_{};
  std::array<std::uint64_t, periods> multiples_{};
};

// The finding's kind as the JSON report names it: "master_gap_short", ...
const char* margin_kind_name(MarginKind kind);

// What a technician reads of a finding: what was heard, and what to do.
std::string margin_text(const TimingMargin& margin);

}  // namespace boardscan
