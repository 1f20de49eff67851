#include "scan/timing_margins.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "modbus/character_time.h"
#include "modbus/pdu.h"
#include "scan/heard_frames.h"

namespace boardscan {

namespace {

constexpr int no_address = -1;

// "5.3 ms"
std::string ms_text(std::chrono::microseconds time) {
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

std::string times_text(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

LineMargins::LineMargins(const LineSettings& settings)
    : frame_gap_(modbus::frame_gap(settings)), character_(settings.character_time()) {}

void LineMargins::add(const HeardFrame& frame) {
  if (frame.bytes.empty()) return;
  add_lump(frame.at);
  add_lump(frame.last_at);
  const int slave = frame.bytes[0];
  const int function = frame.bytes.size() >= 2 ? modbus::function_of(frame.bytes[1]) : -1;
  if (before_ && before_->valid) {
    if (frame.role == HeardRole::request) {
      add_silence(frame, MarginKind::master_gap_short);
    } else if (frame.role == HeardRole::answer && before_->request && before_->slave == slave &&
               before_->function == function) {
      add_silence(frame, MarginKind::turnaround_short);
    }
  }
  // Proven to have begun near a master's time-out after its request.
  if (frame.role == HeardRole::answer && frame.answer_time_bounded && frame.answer_time_least >= near_timeout) {
    AnswerTimes& times = found_[std::make_pair(MarginKind::turnaround_near_timeout, slave)];
    times.add(frame.answer_time_least);
  }
  before_ = Before{valid_frame(frame), frame.role == HeardRole::request, slave, function, frame.last_earliest,
                   frame.last_at};
}

// The silence from the end of the frame before to this one's start: its
// last byte came in [last_earliest, last_at], this one's first in
// [earliest, at], and the first character itself took a character's time.
// Short only where even the longest it can have been is below 3.5
// characters; told where it was proven short, or long enough, or its
// bounds lie less than 3.5 characters apart (a short one would have shown).
// Bytes that one read handed over prove nothing of the silence between
// them: a UART's FIFO or a USB adapter may have held the one until the
// other came, and a look that found nothing while they were held bounds
// neither.
void LineMargins::add_silence(const HeardFrame& frame, MarginKind kind) {
  if (!before_->last_earliest || !frame.earliest || frame.at <= before_->last_at) {
    ++too_coarse_;
    return;
  }
  const Micros longest = frame.at - *before_->last_earliest - character_;
  const Micros shortest = *frame.earliest - before_->last_at - character_;
  if (longest < frame_gap_) {
    ++told_;
    AnswerTimes& times = found_[std::make_pair(kind, static_cast<int>(frame.bytes[0]))];
    times.add(std::max(Micros{0}, longest));
  } else if (shortest >= frame_gap_ || longest - shortest < frame_gap_) {
    ++told_;
  } else {
    ++too_coarse_;
  }
}

// A USB adapter hands what it received over when its latency timer runs
// out, so reads return bytes only on the ticks of that timer: the distances
// between lumps are whole periods, of several multiples.
void LineMargins::add_lump(Micros at) {
  if (last_lump_ && at <= *last_lump_) return;
  if (last_lump_) {
    const Micros distance = at - *last_lump_;
    ++distances_;
    lump_distances_.add(distance);
    for (std::size_t i = 0; i < periods; ++i) {
      const long long period = (shortest_period + static_cast<long long>(i)) * 1000;
      const long long multiple = (distance.count() + period / 2) / period;
      const long long off = distance.count() - multiple * period;
      if (multiple < 1 || off > period / 8 || off < -period / 8) continue;
      ++whole_periods_[i];
      multiples_[i] |= std::uint64_t{1} << std::min<long long>(multiple - 1, 63);
    }
  }
  last_lump_ = at;
}

void LineMargins::add_to(BusListening& report) const {
  std::vector<TimingMargin> margins;
  for (const auto& [key, times] : found_) {
    const MarginKind kind = key.first;
    const Micros limit = kind == MarginKind::turnaround_near_timeout ? Micros(typical_master_timeout) : frame_gap_;
    margins.push_back({kind, key.second == no_address ? std::nullopt : std::optional<int>(key.second), times.count(),
                       times.least(), times.median(), limit});
  }
  // The longest period whose ticks nearly every lump fell on.
  if (distances_ >= lumps_needed) {
    for (std::size_t i = periods; i-- > 0;) {
      if (static_cast<double>(whole_periods_[i]) < share_needed * static_cast<double>(distances_) ||
          std::popcount(multiples_[i]) < 2) {
        continue;
      }
      margins.push_back({MarginKind::usb_latency, std::nullopt, whole_periods_[i], lump_distances_.least(),
                         lump_distances_.median(),
                         std::chrono::milliseconds(shortest_period + static_cast<int>(i))});
      break;
    }
  }
  for (const TimingMargin& margin : margins) {
    const auto same = std::find_if(report.margins.begin(), report.margins.end(), [&](const TimingMargin& other) {
      return other.kind == margin.kind && other.address == margin.address;
    });
    if (same == report.margins.end()) {
      report.margins.push_back(margin);
      continue;
    }
    if (margin.count > same->count) same->median = margin.median;
    same->count += margin.count;
    same->least = std::min(same->least, margin.least);
  }
  std::sort(report.margins.begin(), report.margins.end(), [](const TimingMargin& a, const TimingMargin& b) {
    return std::make_pair(a.kind, a.address.value_or(-1)) < std::make_pair(b.kind, b.address.value_or(-1));
  });
  report.frame_gap = frame_gap_;
  report.silences_told += told_;
  report.silences_too_coarse += too_coarse_;
}

const char* margin_kind_name(MarginKind kind) {
  switch (kind) {
    case MarginKind::master_gap_short: return "master_gap_short";
    case MarginKind::turnaround_short: return "turnaround_short";
    case MarginKind::turnaround_near_timeout: return "turnaround_near_timeout";
    case MarginKind::echo: return "echo";
    case MarginKind::usb_latency: return "usb_latency";
  }
  return "unknown";
}

std::string margin_text(const TimingMargin& margin) {
  const std::string address = margin.address ? std::to_string(*margin.address) : "";
  const std::string limit = ms_text(margin.limit);
  switch (margin.kind) {
    case MarginKind::master_gap_short:
      return "a master began " + times_text(margin.count, "request", "requests") + " to address " + address +
             " less than 3.5 characters (" + limit + ") after the frame before ended: at most " +
             ms_text(margin.least) + " least, " + ms_text(margin.median) +
             " median; the nodes may take the two frames for one and drop the request: make the master keep " +
             limit + " or more of silence before each request";
    case MarginKind::turnaround_short:
      return "address " + address + " began " + times_text(margin.count, "answer", "answers") +
             " less than 3.5 characters (" + limit + ") after the request ended: at most " + ms_text(margin.least) +
             " least, " + ms_text(margin.median) +
             " median; a master, or an adapter still turning its line round, may miss the answer's start: set the "
             "node's answer delay to " +
             limit + " or more";
    case MarginKind::turnaround_near_timeout:
      return "address " + address + " took at least " + ms_text(margin.least) + " least, " + ms_text(margin.median) +
             " median, for " + times_text(margin.count, "answer", "answers") + ", close to the " + limit +
             " a master commonly waits: give the master a time-out of twice the node's longest answer time or "
             "more, or find out why the node is slow";
    case MarginKind::echo:
      return "the adapter echoed " + times_text(margin.count, "request", "requests") +
             " sent: boardscan passes over the echo, but a master that does not expect it may take it for the "
             "answer, and the adapter turns the line round only after it: turn the adapter's echo off (its "
             "local echo, or the receiver kept on while it sends) where the line's master cannot pass over it";
    case MarginKind::usb_latency:
      return "the port handed bytes over in lumps " + limit + " apart (" +
             times_text(margin.count, "lump", "lumps") +
             "), as a USB adapter's latency timer does: the times above are known only to " + limit +
             "; set the adapter's latency timer to 1 ms (Linux: /sys/bus/usb-serial/devices/ttyUSB0/latency_timer) "
             "to see the line's timing";
  }
  return "";
}

}  // namespace boardscan
