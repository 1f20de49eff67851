#pragma once
// One exchange of the master: after a request went out, finds the asked
// slave's answer in whatever the line carries, and when none comes, tells
// from the bytes themselves what was heard instead. No I/O: the caller feeds
// what each read of the port gave, and when, and asks until when to read on.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boardscan/line_settings.h>
#include "rtu/byte_stream.h"
#include "rtu/rtu_failure_text.h"
#include "rtu/rtu_frames.h"

namespace boardscan::rtu {

// Times count from the moment the request was handed to the port.
struct ExchangeTiming {
  Micros request_end;       // the request's wire time: when its last character has left
  Micros response_timeout;  // from the request's end to the beginning of the answer
  Micros character_time;    // one character on the wire
  Micros byte_gap;          // longest gap inside one answer (USB adapters deliver in chunks)
  Micros frame_gap;         // silence that ends a frame (3.5 characters)
  // The longest an adapter takes to hand back the echo of the request's last
  // character (USB adapters hand bytes over in chunks).
  Micros echo_delay{20000};

  // By when the first byte of an answer begun within the time-out has been
  // heard whole; an answer whose first byte comes later is a late one.
  Micros deadline() const { return request_end + response_timeout + character_time; }
  // By when an adapter's echo of the request has begun.
  Micros echo_by() const { return request_end + echo_delay; }
};

// What the port showed before a request, since it was opened.
struct HeardBefore {
  bool echoes = false;        // it echoed a request of ours, as only an echo can come (echo_proven)
  std::set<Bytes> echo_owed;  // earlier requests, sent once it had shown that, whose echo was not heard
  Bytes other_request;        // another master's request heard last, its answer not yet
};

// The timing of a request of `request_length` bytes on a line with `settings`.
ExchangeTiming exchange_timing(const LineSettings& settings, std::size_t request_length);

// What an exchange gave: the answer's PDU (function code first, address and
// CRC left out; the modbus layer reads it), or the verdict and its
// description.
struct Reading {
  std::optional<LinkVerdict> verdict;  // none when an answer was heard
  std::string failure;                 // describe(*verdict); empty when an answer was heard
  Bytes answer{};
  // When the answer began, from the request's end: by when its first byte
  // had come, less one character (none when no answer was heard).
  std::optional<Micros> answer_time{};
};

class AnswerFinder {
 public:
  static constexpr std::size_t kept_bytes = ByteStream::kept_bytes;

  // `request` is the request's frame as sent, of a function whose answers
  // the table of PDU lengths knows (modbus/pdu.h);
  // `sent_before` the requests sent earlier on this line at these settings;
  // `heard` what the port showed before.
  AnswerFinder(const Bytes& request, std::set<Bytes> sent_before, ExchangeTiming timing,
               const HeardBefore& heard = {});

  // A read at `at`: the bytes it returned then, or none when nothing was
  // waiting at `at`.
  void heard(Micros at, std::span<const std::uint8_t> bytes);

  // Until when to read on, or none when the exchange is over: the answer is
  // complete, or a read that found nothing waiting showed the line quiet
  // past the time-out with no answer of this slave still arriving. Where
  // the port has not shown that it echoes, the line is looked at once the
  // echo can no longer begin, so that a copy of the request heard later is
  // known for another master's. Whatever
  // the clock says, listening ends only after such a read, so bytes already
  // waiting are always taken; and never after a read at last_moment().
  // Past the time-out, an answer that can have begun in time is waited for
  // while its bytes come within the byte gap, anything else while they come
  // within the frame gap, so that no frame is cut in two.
  std::optional<Micros> listen_until() const;
  // The deadline plus the longest answer's bytes (the registers or bits
  // asked, or the longest frame), each up to the byte gap after the one before.
  Micros last_moment() const;

  // An answer of the length asked (the registers or bits asked for; any
  // answer of the function asked when only the answer tells its length), or
  // one that will do when none comes: an exception, or another count (which
  // may also be this slave's answer to another master, so listening goes on
  // for a better one).
  bool answered() const { return answer_start_.has_value(); }
  Reading reading() const;
  // Whether the request's echo was heard (whole or cut short), and whether
  // it is proven to be one: whole, and read by the time only an echo can
  // have come (echo_by).
  bool echo_heard() const;
  bool echo_proven() const;
  // Everything heard, as it was taken; the request itself first, at 0.
  std::vector<Frame> frames() const;
  // Bytes of a flood that one exchange does not keep.
  std::size_t bytes_not_kept() const { return stream_.bytes_not_kept(); }
  const ByteStream& stream() const { return stream_; }

 private:
  void look_for_answer();
  std::optional<std::size_t> needed_length(std::size_t start) const;
  bool asked_count(std::size_t start, std::size_t length) const;
  bool answers_other_master(std::size_t start, std::size_t answer_length) const;
  bool answer_in_progress() const;
  std::optional<std::pair<std::size_t, std::size_t>> frame_told_by_its_crc() const;
  // Where the request's whole echo stands in what was heard.
  std::optional<std::size_t> whole_echo() const;

  Listening listening_;
  std::uint8_t function_;
  std::optional<std::size_t> asked_length_;  // the answer asked for, when the request tells it
  std::size_t longest_answer_;
  ExchangeTiming timing_;
  ByteStream stream_;
  std::size_t scanned_ = 0;      // positions below this were looked at as answer starts
  std::size_t after_gap_ = 0;    // first byte after the latest silence of the byte gap
  std::vector<std::size_t> open_;  // answer starts still waiting for bytes
  std::optional<std::size_t> answer_start_;  // the answer asked for, or an exception
  std::size_t answer_length_ = 0;
  std::optional<std::size_t> other_count_start_;  // an answer holding another number of registers
  std::size_t other_count_length_ = 0;
};

}  // namespace boardscan::rtu
