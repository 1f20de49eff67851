#include <algorithm>
#include <map>
#include <span>
#include <tuple>

#include <boardscan/failures.h>
#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include "scan/bus_listening.h"
#include "scan/line_detection.h"

namespace boardscan {

namespace {

// Bursts of garbage, beyond the valid frames heard, that say that a setting
// is not the line's.
constexpr std::size_t garbled_enough = 4;

bool valid(const HeardFrame& frame) {
  return frame.role == HeardRole::request || frame.role == HeardRole::answer || frame.role == HeardRole::unplaced;
}

// Bursts that count against a setting: bytes that form no frame, but not
// an answer broken after its request (its first bytes name the node asked),
// nor a burst at either end of the listening, which the opening of the port
// or the end of the time may have cut out of a whole frame.
std::size_t garbage_bursts(std::span<const HeardFrame> heard) {
  const auto garbled = [](const HeardFrame& frame) { return frame.role == HeardRole::garbled; };
  auto count = static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), garbled));
  if (!heard.empty() && garbled(heard.front())) --count;
  if (heard.size() > 1 && garbled(heard.back())) --count;
  return count;
}

// Whether what was heard at a setting says that it is the line's. Bytes at
// another speed form a frame whose CRC happens to hold now and then, so one
// valid frame among garbage says nothing: the valid frames must outnumber
// the bursts of garbage, unless a request and its answer were heard, which
// chance does not make.
bool line_heard(std::span<const HeardFrame> heard) {
  const auto valid_frames = static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), valid));
  const bool pair = std::any_of(heard.begin(), heard.end(),
                                [](const HeardFrame& frame) { return frame.role == HeardRole::answer; });
  return pair || (valid_frames > 0 && valid_frames > garbage_bursts(heard));
}

// Garbage enough, beyond the valid frames, to leave a setting.
bool garbage_keeps_coming(std::span<const HeardFrame> heard) {
  const auto valid_frames = static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), valid));
  return garbage_bursts(heard) >= valid_frames + garbled_enough;
}

// The request as a technician names it: its address, function, and the run
// of registers or coils where the function reads or writes one.
RequestHeard request_of(const std::vector<std::uint8_t>& bytes) {
  RequestHeard request{bytes[0], bytes[1], std::nullopt, std::nullopt, 0};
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

}  // namespace

SettingOutcome listening_outcome(const Listened& listened) {
  if (line_heard(listened.frames)) return SettingOutcome::answered;
  if (!listened.frames.empty() || listened.bytes_not_kept > 0) return SettingOutcome::heard_garbage;
  return SettingOutcome::silent;
}

void add_heard(const Listened& listened, BusListening& report) {
  // The answer times of each address, all of them, for the median.
  std::map<int, std::vector<std::chrono::microseconds>> times;
  for (const AddressHeard& entry : report.addresses) {
    // Earlier reports keep only least, median and most: they count as such.
    if (entry.answers > 0) times[entry.address] = {entry.least, entry.median, entry.most};
  }
  const auto& frames = listened.frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const HeardFrame& frame = frames[i];
    switch (frame.role) {
      case HeardRole::request: {
        RequestHeard request = request_of(frame.bytes);
        const auto same = std::find_if(report.requests.begin(), report.requests.end(), [&](const RequestHeard& r) {
          return r.address == request.address && r.function == request.function && r.first == request.first &&
                 r.count == request.count;
        });
        if (same == report.requests.end()) {
          request.times = 1;
          // Kept in the order of their addresses, as the addresses are;
          // broadcasts last.
          const auto key = [](const RequestHeard& r) {
            return std::make_tuple(r.address == 0, r.address, r.function, r.first, r.count);
          };
          report.requests.insert(std::upper_bound(report.requests.begin(), report.requests.end(), request,
                                                  [&](const RequestHeard& a, const RequestHeard& b) {
                                                    return key(a) < key(b);
                                                  }),
                                 request);
        } else {
          ++same->times;
        }
        if (request.address == 0) break;
        AddressHeard& entry = address_entry(report, request.address);
        ++entry.requests;
        // Answered only by the frame right after it, heard whole or broken.
        const bool followed = i + 1 < frames.size() && (frames[i + 1].role == HeardRole::answer ||
                                                        frames[i + 1].role == HeardRole::broken_answer);
        if (!followed && i + 1 < frames.size()) ++entry.unanswered;
        break;
      }
      case HeardRole::answer: {
        AddressHeard& entry = address_entry(report, frame.bytes[0]);
        ++entry.answers;
        if ((frame.bytes[1] & 0x80) != 0 && frame.bytes.size() >= 3) entry.exception_codes.push_back(frame.bytes[2]);
        times[entry.address].push_back(frame.answer_time);
        break;
      }
      case HeardRole::broken_answer: ++address_entry(report, frame.bytes[0]).broken_answers; break;
      case HeardRole::unplaced: ++report.unplaced_frames; break;
      case HeardRole::garbled: report.garbled_bytes += frame.bytes.size(); break;
    }
  }
  report.bytes_not_kept += listened.bytes_not_kept;
  for (auto& [address, list] : times) {
    std::sort(list.begin(), list.end());
    AddressHeard& entry = address_entry(report, address);
    entry.least = list.front();
    entry.most = list.back();
    entry.median = list[list.size() / 2];
  }
}

BusListening listen_to_bus(const std::string& port_name, const LineSettings& first, bool given,
                           std::chrono::milliseconds duration, ModbusMaster& modbus,
                           const std::function<bool(const ListeningProgress&)>& go_on) {
  BusListening report;
  report.settings_given = given;
  std::vector<LineSettings> remaining = given ? std::vector<LineSettings>{first} : detection_order(first);
  const int setting_count = given ? 0 : static_cast<int>(remaining.size());
  bool stopped = false;
  // Hears the settings in force for `how_long`, telling `go_on` how far it
  // is. While searching, a setting is left once bytes that form no valid
  // frame keep coming, or after listening_per_setting without the line
  // heard; once it is heard, listening goes on there to the end (a search
  // alone, with no duration, ends at a request and its answer).
  const auto listen = [&](const LineSettings& line, int number, std::chrono::milliseconds how_long, bool searching) {
    return modbus.listen(port_name, how_long, [&](std::chrono::milliseconds listened, std::span<const HeardFrame> placed) {
      const auto valid_frames = static_cast<std::size_t>(std::count_if(placed.begin(), placed.end(), valid));
      const bool found = line_heard(placed);
      const bool still_searching = searching && !found;
      if (go_on && !go_on({line, still_searching ? number : 0, still_searching ? setting_count : 0, listened, how_long,
                           valid_frames})) {
        stopped = true;
        return false;
      }
      if (!searching) return true;
      if (found) {
        return duration.count() > 0 || std::none_of(placed.begin(), placed.end(), [](const HeardFrame& frame) {
                 return frame.role == HeardRole::answer;
               });
      }
      // Not (or no longer: a frame that held by chance came first) the line.
      return !garbage_keeps_coming(placed) && listened < listening_per_setting;
    });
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
      const Listened heard = listen(line, given ? 0 : number, how_long, !given);
      // At the settings given there is nothing to choose: any valid frame
      // says the line was heard.
      SettingOutcome outcome = listening_outcome(heard);
      if (given && outcome == SettingOutcome::heard_garbage && std::any_of(heard.frames.begin(), heard.frames.end(), valid)) {
        outcome = SettingOutcome::answered;
      }
      report.tried.push_back({line, outcome});
      if (outcome == SettingOutcome::answered) {
        report.settings = line;
        add_heard(heard, report);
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

}  // namespace boardscan
