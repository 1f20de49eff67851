#include "rtu/rtu_frames.h"

#include "rtu/byte_stream.h"

#include <algorithm>

namespace boardscan::rtu {

namespace {

using modbus::answers_function;

constexpr std::size_t shortest_frame = 4;  // address, function, CRC

// The lengths a frame of this function code can have, as a request and as an
// answer, from the one table of PDU lengths: address and CRC around the PDU.
// 0: no such form, or bytes beyond the function code that tell it are
// still missing.
struct Forms {
  std::size_t request = 0;
  std::size_t answer = 0;
};

std::size_t frame_length(std::optional<std::size_t> pdu_length) {
  return pdu_length && *pdu_length != 0 ? 1 + *pdu_length + 2 : 0;
}

Forms forms_at(std::span<const std::uint8_t> at) {
  const auto pdu = at.subspan(1);
  return {frame_length(modbus::request_length(pdu)), frame_length(modbus::answer_length(pdu))};
}

bool contains(std::size_t form, std::size_t length) { return length != 0 && form == length; }

// The length of a frame with a valid CRC that starts at `at`, or 0.
std::size_t frame_length_at(std::span<const std::uint8_t> at, const Forms& forms) {
  for (const std::size_t length : {forms.answer, forms.request}) {
    if (length >= shortest_frame && length <= at.size() && crc_matches(at.first(length))) return length;
  }
  return 0;
}

// Whether bytes begin as an answer the master may hear: the asked slave's,
// or one of a slave asked before; with the answer's length once it is known.
struct AnswerHead {
  enum Whose { none, asked, earlier } whose = none;
  std::size_t length = 0;  // 0: not known yet
};

AnswerHead answer_head(std::span<const std::uint8_t> bytes, const Listening& listening) {
  if (bytes.size() < 2) return {};
  const std::uint8_t function = bytes[1];
  const std::uint8_t asked = asked_function(listening.request);
  AnswerHead head;
  if (bytes[0] == listening.slave && answers_function(asked, function)) {
    head.whose = AnswerHead::asked;
  } else if (listening.asked_before(bytes[0], function)) {
    head.whose = AnswerHead::earlier;
  } else {
    return {};
  }
  head.length = forms_at(bytes).answer;
  return head;
}

FrameRole role_of(const ByteStream& heard, std::size_t start, std::span<const std::uint8_t> frame, const Forms& forms,
                  const Listening& listening, const std::vector<Frame>& before) {
  const int slave = listening.slave;
  const int address = frame[0];
  const Micros earliest = heard.earliest(start);
  // After a stray byte, say, or late where the port echoes.
  if (echo_at(heard, start, frame.size(), listening)) return FrameRole::echo;
  const std::uint8_t function = frame[1];
  const std::uint8_t asked = asked_function(listening.request);
  const bool our_function = answers_function(asked, function);
  if (address == 0) return FrameRole::other_master;  // a broadcast
  const bool as_answer = contains(forms.answer, frame.size());
  const bool as_request = contains(forms.request, frame.size());
  if (before.empty() ? other_masters_exchange(Frame{Micros{0}, listening.other_request, FrameRole::other_master}, frame)
                     : other_masters_exchange(before.back(), frame)) {
    return FrameRole::other_master;
  }
  if (as_request && (!as_answer || !our_function)) return FrameRole::other_master;
  if (address == slave && !our_function) return FrameRole::other_function;
  if (address == slave) return earliest < listening.deadline ? FrameRole::answer : FrameRole::late_answer;
  if (listening.asked_before(address, function)) return FrameRole::late_answer;
  return FrameRole::other_slave;
}

// Bytes that form no frame: the asked slave's answer cut short (or only
// begun when the time-out had passed), an answer of a slave asked before,
// late and perhaps cut short, a glitch, or something garbled.
FrameRole role_of_leftover(std::span<const std::uint8_t> bytes, bool reaches_end, Micros earliest,
                           const Listening& listening) {
  const AnswerHead head = answer_head(bytes, listening);
  if (head.whose == AnswerHead::asked) {
    if (reaches_end && (head.length == 0 || bytes.size() < head.length)) {
      return earliest < listening.deadline ? FrameRole::broken_off : FrameRole::late_answer;
    }
    return FrameRole::garbled;
  }
  // Never the asked slave's fault, whether whole with a bad CRC or cut off.
  if (head.whose == AnswerHead::earlier) return FrameRole::late_answer;
  // The asked slave's address alone, last and after the time-out: its
  // answer, begun too late to be waited for.
  if (bytes.size() == 1 && bytes[0] == listening.slave && reaches_end && earliest >= listening.deadline) {
    return FrameRole::late_answer;
  }
  return bytes.size() < 3 ? FrameRole::stray : FrameRole::garbled;
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data) {
  std::uint16_t crc = 0xffff;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xa001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

Bytes with_crc(Bytes frame) {
  const std::uint16_t crc = crc16(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xff));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

bool crc_matches(std::span<const std::uint8_t> frame) {
  if (frame.size() < shortest_frame) return false;
  const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == (crc & 0xff) && frame[frame.size() - 1] == (crc >> 8);
}

Bytes frame(int slave, const modbus::Bytes& pdu) {
  Bytes bytes;
  bytes.reserve(1 + pdu.size() + 2);
  bytes.push_back(static_cast<std::uint8_t>(slave));
  bytes.insert(bytes.end(), pdu.begin(), pdu.end());
  return with_crc(std::move(bytes));
}

std::span<const std::uint8_t> pdu_of(std::span<const std::uint8_t> frame) {
  return frame.size() < 3 ? frame.first(0) : frame.subspan(1, frame.size() - 3);
}

std::uint8_t asked_function(const Bytes& request) { return request.size() >= 2 ? request[1] : 4; }

bool Listening::asked_before(int address) const {
  return std::any_of(sent_before.begin(), sent_before.end(),
                     [&](const Bytes& sent) { return !sent.empty() && sent[0] == address; });
}

bool Listening::asked_before(int address, std::uint8_t function) const {
  return std::any_of(sent_before.begin(), sent_before.end(), [&](const Bytes& sent) {
    return sent.size() >= 2 && sent[0] == address && sent[1] == modbus::function_of(function);
  });
}

bool echo_at(const ByteStream& stream, std::size_t start, std::size_t length, const Listening& listening) {
  const std::span<const std::uint8_t> all(stream.bytes());
  const auto bytes = all.subspan(start, length);
  const auto copy_of = [&](const Bytes& request) {
    return std::equal(bytes.begin(), bytes.end(), request.begin(), request.end());
  };
  // A copy that ends before this one does was the first.
  const auto first_copy = [&](const Bytes& request) {
    const auto before = all.first(start + length - 1);
    return std::search(before.begin(), before.end(), request.begin(), request.end()) == before.end();
  };
  if (!listening.request.empty() && copy_of(listening.request)) {
    return first_copy(listening.request) && (listening.echoes || stream.earliest(start) < listening.echo_by);
  }
  const Bytes copy(bytes.begin(), bytes.end());
  return listening.echoes && listening.echo_owed.count(copy) != 0 && first_copy(copy);
}

std::optional<std::size_t> echo_length(const ByteStream& heard, const Listening& listening, bool more_to_come) {
  const std::span<const std::uint8_t> stream(heard.bytes());
  const Bytes& request = listening.request;
  const std::size_t common = std::min(stream.size(), request.size());
  if (request.empty() || !std::equal(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(common),
                                     stream.begin())) {
    return 0;
  }
  // Begun when no echo of it can begin any more, on a port that has not
  // shown that it echoes: another master's request, or the start of one.
  if (!stream.empty() && !listening.echoes && heard.earliest(0) >= listening.echo_by) return 0;
  if (common == request.size()) return common;
  if (more_to_come) return std::nullopt;
  // An answer shares only its first two bytes with the request.
  return common >= 3 ? common : 0;
}

bool answers(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer) {
  return request.size() >= 2 && answer.size() >= 2 && request[0] != 0 && request[0] == answer[0] &&
         modbus::function_of(request[1]) == modbus::function_of(answer[1]);
}

bool other_masters_exchange(const Frame& request, std::span<const std::uint8_t> answer) {
  return request.role != FrameRole::echo && fits_request(request.bytes) && crc_matches(request.bytes) &&
         answers(request.bytes, answer) && fits_answer(answer);
}

bool valid_frame(const Frame& frame) {
  return frame.role != FrameRole::garbled && frame.role != FrameRole::stray && frame.role != FrameRole::broken_off &&
         crc_matches(frame.bytes);
}

bool fits_request(std::span<const std::uint8_t> frame) {
  if (frame.size() < shortest_frame || !contains(forms_at(frame).request, frame.size())) return false;
  // A run of registers or coils: as many as one request may ask, and none
  // past the last address.
  int most = 0;
  switch (frame[1]) {
    case 1: case 2: most = 2000; break;
    case 3: case 4: most = 125; break;
    case 15: most = 1968; break;
    case 16: most = 123; break;
    default: return true;
  }
  const int first = (frame[2] << 8) | frame[3];
  const int count = (frame[4] << 8) | frame[5];
  return count >= 1 && count <= most && first + count - 1 <= 65535;
}

bool fits_answer(std::span<const std::uint8_t> frame) {
  return frame.size() >= shortest_frame && contains(forms_at(frame).answer, frame.size());
}

const char* role_name(FrameRole role) {
  switch (role) {
    case FrameRole::request: return "request";
    case FrameRole::echo: return "echo";
    case FrameRole::answer: return "answer";
    case FrameRole::late_answer: return "late answer";
    case FrameRole::other_function: return "other function";
    case FrameRole::other_slave: return "other slave";
    case FrameRole::other_master: return "other master";
    case FrameRole::garbled: return "garbled";
    case FrameRole::broken_off: return "broke off";
    case FrameRole::stray: return "stray";
  }
  return "?";
}

std::vector<Frame> split_frames(const ByteStream& heard, const Listening& listening) {
  const std::span<const std::uint8_t> all(heard.bytes());
  const auto frame_at = [&](std::size_t start, std::size_t end, FrameRole role) {
    return Frame{heard.latest(start), Bytes(all.begin() + static_cast<std::ptrdiff_t>(start),
                                            all.begin() + static_cast<std::ptrdiff_t>(end)),
                 role, heard.earliest(start)};
  };

  std::vector<Frame> frames;
  std::size_t position = *echo_length(heard, listening, false);
  if (position > 0) frames.push_back(frame_at(0, position, FrameRole::echo));

  std::size_t leftover = position;  // start of bytes not yet in a frame
  const auto close_leftover = [&](std::size_t end) {
    if (end == leftover) return;
    const auto bytes = all.subspan(leftover, end - leftover);
    frames.push_back(frame_at(leftover, end,
                              role_of_leftover(bytes, end == all.size(), heard.earliest(leftover), listening)));
    leftover = end;
  };
  while (position < all.size()) {
    const auto rest = all.subspan(position);
    if (rest.size() >= shortest_frame) {
      const Forms forms = forms_at(rest);
      if (const std::size_t length = frame_length_at(rest, forms)) {
        close_leftover(position);
        frames.push_back(
            frame_at(position, position + length, role_of(heard, position, rest.first(length), forms, listening, frames)));
        position += length;
        leftover = position;
        continue;
      }
    }
    if (position > leftover) {
      // What begins as an answer ends at its length, and may come in chunks
      // up to the byte gap apart; anything else ends where the line fell quiet.
      const AnswerHead head = answer_head(all.subspan(leftover, position - leftover), listening);
      const std::size_t so_far = position - leftover;
      const bool may_begin_answer =
          so_far == 1 && (all[leftover] == listening.slave || listening.asked_before(all[leftover]));
      const bool within_answer =
          may_begin_answer || (head.whose != AnswerHead::none && (head.length == 0 || so_far < head.length));
      if ((head.whose != AnswerHead::none && so_far == head.length) ||
          heard.silence_before(position, within_answer ? std::max(listening.byte_gap, listening.frame_gap)
                                                       : listening.frame_gap)) {
        close_leftover(position);
      }
    }
    ++position;
  }
  close_leftover(all.size());
  return frames;
}

}  // namespace boardscan::rtu
