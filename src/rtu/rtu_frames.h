#pragma once
// Modbus RTU frames as a master hears them on a shared line: its own request,
// the adapter's echo of it, the answer it waits for, and everything else that
// may be on the wire. Bytes in, decisions out: no I/O here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boardscan/exchange_record.h>
#include "modbus/pdu.h"

namespace boardscan::rtu {

using Bytes = std::vector<std::uint8_t>;
// Times are counted from the moment the request was handed to the port.
using Micros = std::chrono::microseconds;

std::uint16_t crc16(std::span<const std::uint8_t> data);
// The frame with its CRC appended, low byte first.
Bytes with_crc(Bytes frame);
bool crc_matches(std::span<const std::uint8_t> frame);

// A request's frame: the slave's address, the PDU (modbus/pdu.h), the CRC.
Bytes frame(int slave, const modbus::Bytes& pdu);
// The PDU inside a whole frame: address and CRC taken away.
std::span<const std::uint8_t> pdu_of(std::span<const std::uint8_t> frame);

// The longest RTU frame: address, 253 bytes of PDU, CRC.
inline constexpr std::size_t longest_frame = 1 + modbus::longest_pdu + 2;

// The function code a request asks (4 when there is no request).
std::uint8_t asked_function(const Bytes& request);

// What a stretch of bytes on the line was taken for (modbus_master.h).
using boardscan::FrameRole;
const char* role_name(FrameRole role);

struct Frame {
  Micros at;  // by when its first byte had arrived, at the latest
  Bytes bytes;
  FrameRole role;
  // Since when its first byte can have been on the line (ByteStream::unbounded:
  // the master did not look before it came).
  Micros earliest = at;
  int address() const { return bytes.empty() ? -1 : bytes[0]; }
};

// A read of the port: the bytes it returned at `at`, or none when it found
// nothing waiting then.
struct Heard {
  Micros at;
  Bytes bytes;
};

// What the master was listening for.
struct Listening {
  Bytes request;              // none: what was heard before a request
  int slave = -1;             // the address asked
  // Requests sent earlier on this line: their slaves' answers are late ones.
  std::set<Bytes> sent_before;
  // Whether this port has shown that it echoes (it echoed a request of ours,
  // on this port, since it was opened): the first copy of `request` heard is
  // then its echo, however late it comes.
  bool echoes = false;
  // Earlier requests whose echo may still come: sent through a port that has
  // shown that it echoes, their echo not heard. The first copy of one is its
  // late echo; a copy of any other earlier request is another master's.
  std::set<Bytes> echo_owed;
  // By when an adapter's echo of `request` has begun: a copy of it that may
  // have begun before then (while or right after it was sent) is its echo.
  Micros echo_by = Micros::max();
  // Another master's request that ended what was heard before these bytes,
  // its answer not heard yet: an answer to it that comes first is its
  // master's.
  Bytes other_request;
  Micros frame_gap{1750};     // silence that ends a frame (3.5 characters)
  Micros byte_gap{20000};     // longest silence inside one answer
  Micros deadline = Micros::max();  // the asked slave's answer begun after it is a late one

  // Whether `address` was asked earlier (with `function`, exceptions included).
  bool asked_before(int address) const;
  bool asked_before(int address, std::uint8_t function) const;
};

class ByteStream;

// The one echo rule. A copy of a request of ours is the adapter's echo only
// where its timing fits one (it may have begun before `echo_by`) or the port has
// shown that it echoes, and only once: the first copy of the request asked
// that fits, or the first copy of an earlier request whose echo is owed.
// Every other copy of a request of ours is another master's request, sent
// with the very same bytes.
//
// Whether the whole frame of `length` bytes at `start` of `stream` is such
// an echo.
bool echo_at(const ByteStream& stream, std::size_t start, std::size_t length, const Listening& listening);
// The adapter's echo of the request at the beginning of `stream`: its
// length (0: none), or none while the bytes so far may still become it.
// Once no more bytes are to come, a beginning of the request of three bytes
// or more is an echo cut short: an answer shares only the first two.
std::optional<std::size_t> echo_length(const ByteStream& stream, const Listening& listening, bool more_to_come);

// Whether `answer` is a slave's answer to `request`: the same slave (never a
// broadcast) and the same function, or its exception.
bool answers(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);

// The one rule for another master's exchange: whether `answer`, a whole
// frame heard right after the whole frame `request`, is a slave's answer to
// another master's request. `request` is a request by its length and CRC,
// not taken for our echo (a copy of a request of ours that is no echo is
// another master's, its answer too); `answer` answers it and has an
// answer's length. The master that frames the line and the one that waits
// for an answer decide by it.
bool other_masters_exchange(const Frame& request, std::span<const std::uint8_t> answer);

// Whether a frame of this length and function code can be a request, or an
// answer (an exception included), for the common public function codes. A
// request for a run of registers or coils asks 1 to as many as the
// function allows (125 registers to read, 2000 coils...), none past 65535.
bool fits_request(std::span<const std::uint8_t> frame);
bool fits_answer(std::span<const std::uint8_t> frame);

// The one rule for a valid frame: whole, with a valid CRC, whatever it was
// taken for; bytes that form no frame (garbled, stray, an answer broken
// off, an echo cut short) are not.
bool valid_frame(const Frame& frame);

// How far past a byte split_frames looks to tell whether a frame begins
// there: no form of a frame is longer (the table of PDU lengths gives none
// past 268 bytes). Heard before any request (no echo, no slave asked), a
// frame that ends this far before the end of what was heard is split as it
// will be whatever comes after, and the bytes after it, split alone, form
// the same frames, valid or not, as after it: a stream that goes on is
// split a piece at a time.
inline constexpr std::size_t frame_lookahead = 2 * longest_frame;

// Splits what was heard into frames. A frame is recognised by its valid CRC
// wherever it starts; bytes between frames are split where the line was
// proven quiet for the gap, except inside what begins as an answer, whose
// bytes may come up to the byte gap apart. A copy of a request of ours is an
// echo where echo_at says so, wherever it stands.
std::vector<Frame> split_frames(const ByteStream& stream, const Listening& listening);

}  // namespace boardscan::rtu
