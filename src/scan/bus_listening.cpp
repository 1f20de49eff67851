#include <algorithm>
#include <map>
#include <span>
#include <tuple>

#include <boardscan/failures.h>
#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include "scan/bus_listening.h"
#include "modbus/pdu.h"
#include "scan/heard_frames.h"
#include "scan/line_detection.h"

namespace boardscan {

namespace {

// Bursts of garbage, beyond the valid frames heard, that say that a setting
// is not the line's.
constexpr std::size_t garbled_enough = 4;

// The request as a technician names it: its address, function, and the run
// of registers or coils where the function reads or writes one.
RequestHeard request_of(const std::vector<std::uint8_t>& bytes) {
  RequestHeard request{bytes[0], bytes[1], std::nullopt, std::nullopt, 0, false};
  const int function = bytes[1];
  const bool run = (function >= 1 && function <= 4) || function == 15 || function == 16;
  if (run && bytes.size() >= 8) {
    request.first = (bytes[2] << 8) | bytes[3];
    request.count = (bytes[4] << 8) | bytes[5];
  }
  return request;
}

AddressHeard& address_entry(BusListening& report, int address) {
  auto found = std::lower_bound(report.addresses.begin(), report.addresses.end(), address,
                                [](const AddressHeard& entry, int wanted) { return entry.address < wanted; });
  if (found == report.addresses.end() || found->address != address) {
    found = report.addresses.insert(found, AddressHeard{});
    found->address = address;
  }
  return *found;
}

// The steps of the answer times shown: a tenth of a millisecond up to
// 100 ms, a millisecond up to 10 s, a tenth of a second past it.
constexpr std::int64_t fine_us = 100;
constexpr std::int64_t medium_from_us = 100000;
constexpr std::int64_t medium_us = 1000;
constexpr std::int64_t coarse_from_us = 10000000;
constexpr std::int64_t coarse_us = 100000;
constexpr std::int64_t medium_from_step = medium_from_us / fine_us;
constexpr std::int64_t coarse_from_step = medium_from_step + (coarse_from_us - medium_from_us) / medium_us;

constexpr std::chrono::seconds widest_bound{10};

std::int64_t rounded_up(std::int64_t value, std::int64_t step) { return (value + step - 1) / step; }

}  // namespace

std::size_t AnswerTimeCounts::step_of(std::chrono::microseconds time) {
  const std::int64_t us = std::max<std::int64_t>(0, time.count());
  if (us <= medium_from_us) return static_cast<std::size_t>(rounded_up(us, fine_us));
  if (us <= coarse_from_us) return static_cast<std::size_t>(medium_from_step + rounded_up(us - medium_from_us, medium_us));
  return static_cast<std::size_t>(coarse_from_step + rounded_up(us - coarse_from_us, coarse_us));
}

std::chrono::microseconds AnswerTimeCounts::time_of(std::size_t step) {
  const auto at = static_cast<std::int64_t>(step);
  if (at <= medium_from_step) return std::chrono::microseconds(at * fine_us);
  if (at <= coarse_from_step) return std::chrono::microseconds(medium_from_us + (at - medium_from_step) * medium_us);
  return std::chrono::microseconds(coarse_from_us + (at - coarse_from_step) * coarse_us);
}

void AnswerTimeCounts::add(std::chrono::microseconds time, int count) {
  const std::size_t step = step_of(time);
  pages_.try_emplace(step / page_steps).first->second[step % page_steps] += count;
  least_ = count_ == 0 ? step : std::min(least_, step);
  most_ = count_ == 0 ? step : std::max(most_, step);
  count_ += count;
}

std::chrono::microseconds AnswerTimeCounts::median() const {
  int before = 0;
  std::chrono::microseconds median{0};
  each([&](std::chrono::microseconds time, int count) {
    if (before <= count_ / 2 && before + count > count_ / 2) median = time;
    before += count;
  });
  return median;
}

ListeningSummary::ListeningSummary(const LineSettings& settings)
    : exact_within_(std::max(std::chrono::microseconds{1000}, 2 * settings.character_time())), margins_(settings) {}

void ListeningSummary::add(std::span<const HeardFrame> frames) {
  for (const HeardFrame& frame : frames) {
    // A broken answer counts once a frame follows it: the last one heard may
    // be a whole answer that the end of the listening cut short.
    if (const auto broken = std::exchange(broken_answer_, std::nullopt)) ++addresses_[*broken].broken_answers;
    const bool garbled = frame.role == HeardRole::garbled;
    if (frames_ == 0) first_garbled_ = garbled;
    last_garbled_ = garbled;
    ++frames_;
    if (valid_frame(frame)) ++valid_;
    margins_.add(frame);
    const std::optional<std::pair<int, int>> just_after = std::exchange(last_request_, std::nullopt);
    switch (frame.role) {
      case HeardRole::request: add_request(frame); break;
      case HeardRole::answer: {
        answer_heard_ = true;
        Address& address = addresses_[frame.bytes[0]];
        ++address.answers;
        waiting_.erase({frame.bytes[0], modbus::function_of(frame.bytes[1])});
        if (modbus::is_exception(frame.bytes[1]) && frame.bytes.size() >= 3) ++address.exceptions[frame.bytes[2]];
        // Reads that leave more than ten seconds between the earliest and
        // the latest the answer can have begun (a line that never went
        // quiet for a look to find it empty) tell nothing of the node: the
        // answer is counted untimed.
        if (frame.answer_time_bounded && frame.answer_time - frame.answer_time_least <= widest_bound) {
          address.times.add(frame.answer_time);
          if (frame.answer_time - frame.answer_time_least > exact_within_) address.exact = false;
        }
        break;
      }
      case HeardRole::broken_answer:
        broken_answer_ = frame.bytes[0];
        if (just_after) waiting_.erase(*just_after);
        break;
      case HeardRole::unplaced: ++unplaced_; break;
      case HeardRole::garbled:
        ++garbled_;
        garbled_bytes_ += frame.bytes.size();
        break;
    }
  }
}

void ListeningSummary::add_request(const HeardFrame& frame) {
  RequestHeard request = request_of(frame.bytes);
  const std::pair<int, int> function{request.address, request.function};
  const auto key = std::make_tuple(request.address, request.function, request.first, request.count);
  auto at = request_at_.find(key);
  if (at == request_at_.end() && runs_[function] >= distinct_runs_kept) {
    // Beyond the runs kept of this address and function: its other runs.
    auto other = other_runs_at_.find(function);
    if (other == other_runs_at_.end()) {
      other = other_runs_at_.emplace(function, requests_.size()).first;
      requests_.push_back({request.address, request.function, std::nullopt, std::nullopt, 0, true});
    }
    ++requests_[other->second].times;
  } else {
    if (at == request_at_.end()) {
      at = request_at_.emplace(key, requests_.size()).first;
      ++runs_[function];
      requests_.push_back(request);
    }
    ++requests_[at->second].times;
  }
  if (request.address == 0) return;
  Address& address = addresses_[request.address];
  ++address.requests;
  // The request before it to the same address and function got no answer.
  const auto [earlier, first_time] = waiting_.try_emplace(function, frames_ - 1);
  if (!first_time) {
    ++address.unanswered;
    earlier->second = frames_ - 1;
  }
  last_request_ = function;
}

std::size_t ListeningSummary::garbage_bursts() const {
  std::size_t count = garbled_;
  if (frames_ > 0 && first_garbled_) --count;
  if (frames_ > 1 && last_garbled_) --count;
  return count;
}

bool ListeningSummary::line_heard() const { return answer_heard_ || (valid_ > 0 && valid_ > garbage_bursts()); }

bool ListeningSummary::garbage_keeps_coming() const { return garbage_bursts() >= valid_ + garbled_enough; }

SettingOutcome ListeningSummary::outcome(std::size_t bytes_not_kept) const {
  if (line_heard()) return SettingOutcome::answered;
  if (frames_ > 0 || bytes_not_kept > 0) return SettingOutcome::heard_garbage;
  return SettingOutcome::silent;
}

void ListeningSummary::add_to(BusListening& report) const {
  for (const RequestHeard& request : requests_) {
    const auto same = std::find_if(report.requests.begin(), report.requests.end(), [&](const RequestHeard& r) {
      return r.address == request.address && r.function == request.function && r.first == request.first &&
             r.count == request.count && r.other_runs == request.other_runs;
    });
    if (same == report.requests.end()) {
      // Kept in the order of their addresses, as the addresses are;
      // broadcasts last.
      const auto key = [](const RequestHeard& r) {
        return std::make_tuple(r.address == 0, r.address, r.function, r.other_runs, r.first, r.count);
      };
      report.requests.insert(std::upper_bound(report.requests.begin(), report.requests.end(), request,
                                              [&](const RequestHeard& a, const RequestHeard& b) {
                                                return key(a) < key(b);
                                              }),
                             request);
    } else {
      same->times += request.times;
    }
  }
  // Requests still waiting that other frames followed: their answer did not come.
  std::map<int, int> unanswered_at_end;
  for (const auto& [function, frame] : waiting_) {
    if (frame + 1 < frames_) ++unanswered_at_end[function.first];
  }
  for (const auto& [number, heard] : addresses_) {
    AddressHeard& entry = address_entry(report, number);
    AnswerTimeCounts times = heard.times;
    if (entry.timed_answers > 0) {
      // Earlier reports keep only least, median and most: they count as such.
      for (const auto time : {entry.least, entry.median, entry.most}) times.add(time);
    }
    const int timed = times.count();
    entry.requests += heard.requests;
    entry.answers += heard.answers;
    entry.unanswered += heard.unanswered + unanswered_at_end[number];
    entry.broken_answers += heard.broken_answers;
    for (const auto& [code, count] : heard.exceptions) entry.exceptions[code] += count;
    entry.times_exact = entry.times_exact && heard.exact;
    entry.timed_answers = timed;
    heard.times.each([&](std::chrono::microseconds time, int count) {
      entry.answer_times.add(time, static_cast<std::uint64_t>(count));
    });
    if (timed == 0) continue;
    entry.least = times.least();
    entry.median = times.median();
    entry.most = times.most();
  }
  report.unplaced_frames += unplaced_;
  report.garbled_bytes += garbled_bytes_;
  margins_.add_to(report);
}

SettingOutcome listening_outcome(const Listened& listened) {
  ListeningSummary summary(listened.settings);
  summary.add(listened.frames);
  return summary.outcome(listened.bytes_not_kept);
}

void add_heard(const Listened& listened, BusListening& report) {
  ListeningSummary summary(listened.settings);
  summary.add(listened.frames);
  summary.add_to(report);
  report.bytes_not_kept += listened.bytes_not_kept;
}

BusListening listen_to_bus(const std::string& port_name, const LineSettings& first, bool given,
                           std::chrono::milliseconds duration, ModbusMaster& modbus,
                           const std::function<bool(const ListeningProgress&)>& go_on) {
  BusListening report;
  report.settings_given = given;
  std::vector<LineSettings> remaining = given ? std::vector<LineSettings>{first} : detection_order(first);
  const int setting_count = given ? 0 : static_cast<int>(remaining.size());
  bool stopped = false;
  // Hears the settings in force for `how_long` into `summary`, telling
  // `go_on` how far it is. While searching, a setting is left once bytes
  // that form no valid frame keep coming, or after listening_per_setting
  // without the line heard; once it is heard, listening goes on there to the
  // end (a search alone, with no duration, ends at a request and its answer).
  const auto listen = [&](const LineSettings& line, int number, std::chrono::milliseconds how_long, bool searching,
                          ListeningSummary& summary) {
    Listened heard =
        modbus.listen(port_name, how_long, [&](std::chrono::milliseconds listened, std::span<const HeardFrame> placed) {
          summary.add(placed);
          const bool found = summary.line_heard();
          const bool still_searching = searching && !found;
          if (go_on && !go_on({line, still_searching ? number : 0, still_searching ? setting_count : 0, listened,
                               how_long, summary.valid_frames()})) {
            stopped = true;
            return false;
          }
          if (!searching) return true;
          if (found) return duration.count() > 0 || !summary.certain();
          // Not (or no longer: a frame that held by chance came first) the line.
          return !summary.garbage_keeps_coming() && listened < listening_per_setting;
        });
    summary.add(heard.frames);
    return heard;
  };
  try {
    while (!remaining.empty() && !report.settings && !stopped) {
      const LineSettings line = remaining.front();
      remaining.erase(remaining.begin());
      const int number = static_cast<int>(report.tried.size()) + 1;
      if (!modbus.use_line_settings(port_name, line)) {
        report.tried.push_back({line, SettingOutcome::refused});
        continue;
      }
      // The search's time at the setting where the line is heard (up to
      // listening_per_setting) counts in the listening asked for.
      const auto how_long = given ? duration : std::max(duration, listening_per_setting);
      ListeningSummary summary(line);
      const Listened heard = listen(line, given ? 0 : number, how_long, !given, summary);
      // At the settings given there is nothing to choose: any valid frame
      // says the line was heard.
      SettingOutcome outcome = summary.outcome(heard.bytes_not_kept);
      if (given && outcome == SettingOutcome::heard_garbage && summary.valid_frames() > 0) {
        outcome = SettingOutcome::answered;
      }
      report.tried.push_back({line, outcome});
      if (outcome == SettingOutcome::answered) {
        report.settings = line;
        summary.add_to(report);
        report.bytes_not_kept += heard.bytes_not_kept;
        report.listened += heard.lasted;
      } else if (outcome == SettingOutcome::heard_garbage) {
        remaining = steered_to_speed(remaining, line.baud);
      }
    }
  } catch (...) {
    modbus.close();
    throw;
  }
  modbus.close();
  report.interrupted = stopped;
  report.certain = std::any_of(report.addresses.begin(), report.addresses.end(),
                               [](const AddressHeard& entry) { return entry.answers > 0; });
  return report;
}

BusHealth listening_health(const BusListening& heard) {
  BusHealth health;
  for (const AddressHeard& address : heard.addresses) {
    AddressHealth entry;
    entry.address = address.address;
    // Asked: the requests whose outcome was heard. The last one may still
    // have been waiting for its answer when the listening ended.
    const int outcomes = address.answers + address.unanswered + address.broken_answers;
    entry.asked = static_cast<std::uint64_t>(std::min(address.requests, outcomes));
    std::uint64_t exceptions = 0;
    for (const auto& [code, count] : address.exceptions) exceptions += static_cast<std::uint64_t>(count);
    entry.answered = static_cast<std::uint64_t>(address.answers) - std::min<std::uint64_t>(exceptions, address.answers);
    const std::pair<FailureKind, std::uint64_t> failures[] = {
        {FailureKind::no_answer, static_cast<std::uint64_t>(address.unanswered)},
        {FailureKind::garbled, static_cast<std::uint64_t>(address.broken_answers)},
        {FailureKind::exception, exceptions}};
    for (const auto& [kind, count] : failures) {
      if (count > 0) entry.failures[kind] = count;
    }
    entry.answer_times = address.answer_times;
    health.add_address(std::move(entry));
  }
  health.set_listened(heard.listened);
  return health;
}

}  // namespace boardscan
