/*
 * Counts what became of the requests sent to each address, keeps a histogram of each address's
 * answer times, and turns both into a diagnosis in words. BusHealth::add_pass folds the results of
 * one pass into a running record per address; listening_health fills the same records from
 * overheard traffic instead. diagnose looks just at addresses that have shown a node, decides from
 * the share of them with failures whether the line or single nodes are at fault, and then uses the
 * answer times to suggest a time-out. The histogram has a fixed size, so long runs cost no more
 * memory, and quantiles between the extremes are approximate.
 */
#include <boardscan/bus_health.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace boardscan {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Times below 64 us have a bucket each; above, each power of two is split
// into 32 buckets, so a bucket is at most 1/64 of its times wide. Times
// above about 134 s share the last bucket.
constexpr int exact_buckets = 64;
constexpr int buckets_per_octave = 32;
constexpr int octaves = 21;
// 64 + 32 * 21 = 736 buckets. The last, index 735, begins at 63 << 21 us, about 132 s.
constexpr std::size_t bucket_count = exact_buckets + buckets_per_octave * octaves;

std::size_t bucket_of(std::uint64_t us) {
  if (us < exact_buckets) return us;
  const int shift = static_cast<int>(std::bit_width(us)) - 6;  // us >> shift is 32 to 63
  // 1000 us has 10 bits, so shift is 4 and 1000 >> 4 is 62: the index is 64 + 3 * 32 + 30 = 190,
  // which holds 992 to 1007 us. bucket_middle undoes these steps and must change along with them.
  const std::size_t index = exact_buckets + static_cast<std::size_t>(shift - 1) * buckets_per_octave +
                            static_cast<std::size_t>((us >> shift) - buckets_per_octave);
  return std::min(index, bucket_count - 1);
}

// The middle of the bucket's times.
std::uint64_t bucket_middle(std::size_t index) {
  if (index < exact_buckets) return index;
  // Index 190 gives shift 4 and top 62, so 992 + 8 = 1000 us.
  const std::size_t shift = (index - exact_buckets) / buckets_per_octave + 1;
  const std::uint64_t top = (index - exact_buckets) % buckets_per_octave + buckets_per_octave;
  return (top << shift) + (std::uint64_t{1} << shift) / 2;
}

// A kind that only a node at the address gives.
bool shows_a_node(FailureKind kind) {
  // With no default label, a compiler can warn when a new kind is not placed here. The second
  // group can arise with no node at the address.
  switch (kind) {
    case FailureKind::exception:
    case FailureKind::garbled:
    case FailureKind::broke_off:
    case FailureKind::wrong_count:
    case FailureKind::late_answer: return true;
    case FailureKind::no_answer:
    case FailureKind::other_traffic:
    case FailureKind::port:
    case FailureKind::unknown: break;
  }
  return false;
}

}  // namespace

void AnswerTimes::add(microseconds time) { add(time, 1); }

// Negative times count as 0. The least and most are kept exactly, beside the buckets, because
// quantile returns them for the first and last rank.
void AnswerTimes::add(microseconds time, std::uint64_t count) {
  if (count == 0) return;
  time = std::max(time, microseconds{0});
  if (buckets_.empty()) buckets_.assign(bucket_count, 0);
  std::uint32_t& bucket = buckets_[bucket_of(static_cast<std::uint64_t>(time.count()))];
  // A full bucket stays at its maximum instead of wrapping to 0, while count_ goes on rising.
  bucket = static_cast<std::uint32_t>(std::min<std::uint64_t>(UINT32_MAX, bucket + count));
  least_ = count_ == 0 ? time : std::min(least_, time);
  most_ = count_ == 0 ? time : std::max(most_, time);
  count_ += count;
}

// Returns 0 when nothing was added. With 50 times, a fraction of 0.99 gives rank 50, so the result
// is the exact greatest time.
microseconds AnswerTimes::quantile(double fraction) const {
  if (count_ == 0) return microseconds{0};
  // The nearest rank: the smallest time with at least that share at or below it.
  const auto rank = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count_))));
  if (rank == 1) return least_;
  if (rank >= count_) return most_;
  std::uint64_t seen = 0;
  for (std::size_t index = 0; index < buckets_.size(); ++index) {
    seen += buckets_[index];
    if (seen >= rank) {
      const auto middle = microseconds(static_cast<microseconds::rep>(bucket_middle(index)));
      // A bucket's middle can lie outside the times really seen: if they were all 1001 us, the
      // middle would be 1000.
      return std::clamp(middle, least_, most_);
    }
  }
  // Reached when full buckets make the sum fall short of the rank.
  return most_;
}

bool AddressHealth::heard() const {
  if (answered > 0) return true;
  return std::any_of(failures.begin(), failures.end(),
                     [](const auto& failure) { return failure.second > 0 && shows_a_node(failure.first); });
}

// Port failures are left out, as they say nothing about the node or the line.
std::uint64_t AddressHealth::failed() const {
  std::uint64_t count = 0;
  for (const auto& [kind, times] : failures) {
    if (kind != FailureKind::port) count += times;
  }
  return count;
}

void BusHealth::add_pass(const std::vector<NodeResult>& results) {
  ++passes_;
  for (const NodeResult& result : results) {
    auto health = std::find_if(addresses_.begin(), addresses_.end(),
                               [&](const AddressHealth& known) { return known.address == result.address; });
    // The iterator is taken again after push_back, since the insertion can invalidate the old one.
    if (health == addresses_.end()) {
      addresses_.push_back({});
      health = std::prev(addresses_.end());
      health->address = result.address;
    }
    health->asked += static_cast<std::uint64_t>(std::max(1, result.tries));
    for (const FailureKind kind : result.failed_tries) ++health->failures[kind];
    if (!result.answered()) {
      // The final reason is counted on top of the kinds in failed_tries. Skipping the rest keeps
      // the last registers read, so the next answer is compared with them.
      ++health->failures[result.reason];
      continue;
    }
    ++health->answered;
    const auto tries = static_cast<std::size_t>(std::max(1, result.tries));
    // Slot n - 1 counts the answers that came on try n: an answer on the third try needs three
    // slots and raises slot 2.
    if (health->answered_on_try.size() < tries) health->answered_on_try.resize(tries, 0);
    ++health->answered_on_try[tries - 1];
    if (result.answer_time) health->answer_times.add(*result.answer_time);
    if (!health->last_registers.empty()) {
      // Just the registers present in both answers are compared, so a changed length marks nothing
      // by itself.
      for (std::size_t i = 0; i < std::min(result.registers.size(), health->last_registers.size()); ++i) {
        const int number = static_cast<int>(i);
        auto& changed = health->changed_registers;
        if (result.registers[i] != health->last_registers[i] &&
            std::find(changed.begin(), changed.end(), number) == changed.end()) {
          // Inserting at the upper bound keeps the numbers sorted, and the search before it keeps
          // them unique.
          changed.insert(std::upper_bound(changed.begin(), changed.end(), number), number);
        }
      }
    }
    health->last_registers = result.registers;
  }
}

// The pointers lead into this object's own records, so they must not outlive it.
std::vector<const AddressHealth*> BusHealth::heard() const {
  std::vector<const AddressHealth*> heard;
  for (const AddressHealth& address : addresses_) {
    if (address.heard()) heard.push_back(&address);
  }
  return heard;
}

// Silence at an address where no node was ever heard is not counted: there may be nothing there.
std::uint64_t BusHealth::failures() const {
  std::uint64_t count = 0;
  for (const AddressHealth* address : heard()) count += address->failed();
  return count;
}

namespace {

// {3, 7, 9} becomes "3, 7 and 9"; an empty list gives an empty text.
std::string address_list(const std::vector<int>& addresses) {
  std::string text;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += i + 1 == addresses.size() ? " and " : ", ";
    text += std::to_string(addresses[i]);
  }
  return text;
}

// "at address 3" or "at addresses 3 and 7"
std::string at_addresses(const std::vector<int>& addresses) {
  return (addresses.size() == 1 ? "at address " : "at addresses ") + address_list(addresses);
}

// "12.5 ms"
std::string ms_text(microseconds time) {
  // Cut off, not rounded: 12590 us is shown as 12.5 ms.
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

milliseconds rounded_up_to_10_ms(microseconds time) {
  // 42300 us becomes 50 ms, while exactly 40000 us stays 40 ms. The result is held between 10 ms
  // and 60 s.
  const long long ms = (time.count() + 9999) / 10000 * 10;
  return milliseconds(std::clamp<long long>(ms, 10, 60000));
}

}  // namespace

Diagnosis diagnose(const BusHealth& health, milliseconds response_timeout) {
  Diagnosis diagnosis;
  const std::vector<const AddressHealth*> heard = health.heard();
  bool late = false;
  microseconds slowest{0};
  int slowest_address = 0;
  for (const AddressHealth* address : heard) {
    if (address->failed() > 0) diagnosis.addresses.push_back(address->address);
    if (const auto found = address->failures.find(FailureKind::late_answer);
        found != address->failures.end() && found->second > 0) {
      late = true;
    }
    // slowest_address stays 0 when no answer time was recorded, which rules out the near-time-out
    // advice below.
    if (address->answer_times.count() > 0 && address->answer_times.p99() > slowest) {
      slowest = address->answer_times.p99();
      slowest_address = address->address;
    }
  }
  std::sort(diagnosis.addresses.begin(), diagnosis.addresses.end());

  const std::size_t failed = diagnosis.addresses.size();
  // Over how much the health was found: "in 20 passes", or "in 8.0 s of
  // listening".
  std::string passes = std::to_string(health.passes()) + (health.passes() == 1 ? " pass" : " passes");
  if (const auto listened = health.listened()) {
    // Tenths of a second, cut off: 8040 ms gives 80, shown as 8.0 s.
    const auto tenths = listened->count() / 100;
    passes = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s of listening";
  }
  if (heard.empty()) {
    diagnosis.text = "no node answered in " + passes;
  } else if (failed == 0) {
    diagnosis.text = heard.size() == 1 ? "the node answered every request in " + passes
                                       : "all " + std::to_string(heard.size()) +
                                             " nodes answered every request in " + passes;
  } else if (heard.size() >= 2 && 2 * failed > heard.size()) {
    // More than half of the nodes heard must fail, and at least two must be heard: 3 of 4 points
    // to the line, 2 of 4 to the nodes.
    diagnosis.scope = FaultScope::line;
    diagnosis.text = "failures at " + std::to_string(failed) + " of " + std::to_string(heard.size()) + " nodes (" +
                     at_addresses(diagnosis.addresses) +
                     "): the fault is common to the line: check the cable and its connections, the termination at "
                     "both ends, the bias, the line settings, noise from nearby power cables, and whether another "
                     "master talks on the line";
  } else {
    diagnosis.scope = FaultScope::node;
    // A single failing node gets the node scope, but the text says that the line cannot be ruled
    // out.
    if (heard.size() == 1) {
      diagnosis.text = "failures " + at_addresses(diagnosis.addresses) +
                       ", the only node heard: with one node a fault of the node cannot be told from one of the "
                       "line; check the node, its drop cable and its end of the line, then the line";
    } else {
      diagnosis.text = "failures " + at_addresses(diagnosis.addresses) +
                       (failed == 1 ? " while the other nodes answered every request: check that node, its drop "
                                      "cable and connector, and its end of the line"
                                    : " while the other nodes answered every request: check those nodes, their drop "
                                      "cables and connectors, and their end of the line");
    }
  }

  const microseconds timeout = response_timeout;
  if (late) {
    // Doubles the larger of the two, as the recorded times may all lie below the time-out: with a
    // time-out of 100 ms and a slowest time of 80 ms it suggests 200 ms.
    diagnosis.suggested_timeout = rounded_up_to_10_ms(std::max(2 * timeout, 2 * slowest));
    diagnosis.text += "; late answers were heard: a longer time-out, --timeout " +
                      std::to_string(diagnosis.suggested_timeout->count()) + ", lets the nodes be read";
  } else if (slowest_address != 0 && 5 * slowest >= 4 * timeout) {
    // Applies from 80 % of the time-out, compared in whole numbers: 85 ms against 100 ms gives 425
    // >= 400, and 170 ms is suggested.
    diagnosis.suggested_timeout = rounded_up_to_10_ms(2 * slowest);
    diagnosis.text += "; answer times come near the time-out (99 % of address " + std::to_string(slowest_address) +
                      "'s within " + ms_text(slowest) + ", time-out " + std::to_string(response_timeout.count()) +
                      " ms): --timeout " + std::to_string(diagnosis.suggested_timeout->count()) +
                      " leaves room";
  }
  return diagnosis;
}

}  // namespace boardscan
