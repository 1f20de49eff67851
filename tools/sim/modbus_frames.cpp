/*
 * Builds and checks Modbus RTU frames and works out what a simulated node answers to a request.
 * answer_request chooses a reply from the node's identification, server data, map or registers, or
 * an exception, and then applies the node's fault to the finished frame. The helpers return frames
 * with the CRC already on, so a fault that changes a byte either leaves the CRC wrong on purpose
 * or computes it again. Nothing is kept between calls: the same node and request give the same
 * answer, along with a summary in words.
 */
#include "modbus_frames.h"

#include <algorithm>

namespace boardscan::sim {

namespace {
constexpr std::uint8_t read_input_registers = 4;
constexpr std::uint8_t report_server_id = 17;
constexpr std::uint8_t encapsulated_interface = 43;
constexpr std::uint8_t read_device_identification = 14;  // the MEI type
constexpr int illegal_data_value = 3;
// Address, function code, MEI type, read code, conformity level, more
// follows, next object id, number of objects; CRC.
constexpr std::size_t identification_head = 8;
// Counts the whole frame, address and CRC included.
constexpr std::size_t longest_frame = 256;
constexpr std::uint8_t exception_flag = 0x80;
constexpr int illegal_function = 1;
constexpr int illegal_data_address = 2;

// Five bytes in all: address 5 refusing function 4 with code 2 gives 05 84 02 and the CRC, the set
// top bit of the function marking the refusal.
Bytes exception_frame(int slave, std::uint8_t function, int code) {
  return with_crc({static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(function | exception_flag),
                   static_cast<std::uint8_t>(code)});
}

// Another slave's address, for a node that answers under the wrong one.
int other_address(int slave, const Fault& fault) {
  // A negative answer_address means none was configured, so 0 is used as given.
  if (fault.answer_address >= 0) return fault.answer_address;
  // Keeps the result within Modbus's highest slave address, 247: 147 becomes 247, while 148
  // becomes 48.
  return slave <= 147 ? slave + 100 : slave - 100;
}
}  // namespace

// Each byte is XORed with a running sequence that starts from a fixed value, so the length stays
// the same and equal input gives equal garbage on every run. The first state is 0x99, which turns
// a leading 0x00 into 0x19.
Bytes garbled(const Bytes& bytes) {
  Bytes garbage(bytes.size());
  std::uint8_t state = 0x5a;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = static_cast<std::uint8_t>(state * 13 + 7);
    garbage[i] = static_cast<std::uint8_t>(bytes[i] ^ state ^ 0x80);
  }
  return garbage;
}

// The CRC of Modbus: it starts at 0xffff and takes each byte lowest bit first, which is why it
// shifts right and uses the reflected polynomial 0xa001.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0xffff;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

Bytes with_crc(Bytes frame) {
  const std::uint16_t crc = crc16(frame.data(), frame.size());
  // Low byte first, unlike the register values inside a frame, which go high byte first.
  frame.push_back(static_cast<std::uint8_t>(crc & 0xff));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

bool crc_matches(const Bytes& frame) {
  // Address, function and the two CRC bytes are the least a frame can have; the test also keeps
  // size() - 2 below from wrapping round.
  if (frame.size() < 4) return false;
  const std::uint16_t crc = crc16(frame.data(), frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xff) && frame[frame.size() - 1] == (crc >> 8);
}

// The whole length of a request, CRC included, judged from its first bytes. No value means either
// that too few bytes have come to tell or that the function's length is not known here; the caller
// cannot tell the two apart.
std::optional<std::size_t> request_length(const Bytes& received) {
  if (received.size() < 2) return std::nullopt;
  const std::uint8_t function = received[1];
  if (function >= 1 && function <= 6) return 8;
  if (function == 15 || function == 16) {
    if (received.size() < 7) return std::nullopt;
    // Seven bytes up to and including the byte count, the data, and two of CRC: writing two
    // registers has a byte count of 4 and so takes 13 bytes.
    return 9 + std::size_t{received[6]};
  }
  if (function == report_server_id) return 4;
  if (function == encapsulated_interface) {
    if (received.size() < 3) return std::nullopt;
    if (received[2] == read_device_identification) return 7;
  }
  return std::nullopt;
}

namespace {

// Read Device Identification: the basic objects from the one asked on (read
// codes 1 to 3; an object beyond them starts again at 0), as many as fit in
// one frame, or the one object asked (read code 4).
Answer identification_answer(int slave, const Node& node, const Bytes& request) {
  // Reading bytes 3 and 4 relies on answer_request having checked that the request is 7 bytes
  // long. It also checked that the node has at least one object.
  const int read_code = request[3];
  int object_id = request[4];
  const int objects = static_cast<int>(node.identification.size());
  if (read_code < 1 || read_code > 4) {
    return {exception_frame(slave, encapsulated_interface, illegal_data_value), {}, "exception 3 (read code)"};
  }
  if (read_code == 4 && object_id >= objects) {
    return {exception_frame(slave, encapsulated_interface, illegal_data_address), {}, "exception 2 (no such object)"};
  }
  if (object_id >= objects) object_id = 0;
  // The last three bytes are placeholders, filled in once the loop has shown how many objects fit
  // and where the next answer must start.
  Bytes frame = {static_cast<std::uint8_t>(slave), encapsulated_interface, read_device_identification,
                 static_cast<std::uint8_t>(read_code), 0x81, 0, 0, 0};
  int sent = 0;
  int next = object_id;
  for (; next < objects && (read_code != 4 || sent == 0); ++next) {
    const std::string& value = node.identification[static_cast<std::size_t>(next)];
    // The two 2s are the object's id and length bytes and the CRC still to come. With objects of
    // 100 bytes the frame grows from 8 to 110 and 212, and the third would make 316, so the answer
    // ends with next at 2. The first object skips the test, so each answer moves the master on by
    // at least one.
    if (sent > 0 && frame.size() + 2 + value.size() + 2 > longest_frame) break;
    frame.push_back(static_cast<std::uint8_t>(next));
    frame.push_back(static_cast<std::uint8_t>(value.size()));
    frame.insert(frame.end(), value.begin(), value.end());
    ++sent;
  }
  const bool more = read_code != 4 && next < objects;
  frame[5] = more ? 0xff : 0x00;
  frame[6] = more ? static_cast<std::uint8_t>(next) : 0;
  frame[identification_head - 1] = static_cast<std::uint8_t>(sent);
  return {with_crc(std::move(frame)), {},
          "identification from object " + std::to_string(object_id) + ": " + std::to_string(sent) + " objects" +
              (more ? ", more follow from " + std::to_string(next) : "")};
}

// A read of functions 1 to 4 answered from the node's map.
Answer map_answer(int slave, const Node& node, const Bytes& request) {
  const std::uint8_t function = request[1];
  const int first = (request[2] << 8) | request[3];
  const int count = (request[4] << 8) | request[5];
  const bool bits = function == 1 || function == 2;
  const auto blocks = node.map.find(function);
  if (blocks == node.map.end()) {
    return {exception_frame(slave, function, illegal_function), {}, "exception 1 (no such function in the map)"};
  }
  if (count < 1 || count > (bits ? 2000 : 125)) {
    return {exception_frame(slave, function, illegal_data_value), {}, "exception 3 (count)"};
  }
  const int last = first + count - 1;
  // One block must hold the whole range: a read that runs from one block into an adjoining one is
  // refused, even if the two together cover it.
  const bool held = std::any_of(blocks->second.begin(), blocks->second.end(),
                                [&](const std::pair<int, int>& block) { return first >= block.first && last <= block.second; });
  if (!held) return {exception_frame(slave, function, illegal_data_address), {}, "exception 2 (outside the map)"};
  Bytes frame = {static_cast<std::uint8_t>(slave), function, 0};
  if (bits) {
    frame.resize(3 + static_cast<std::size_t>((count + 7) / 8), 0);
    for (int i = 0; i < count; ++i) {
      // A bit is set where its address divides by 3, the first address in the lowest bit of the
      // first byte. Ten bits from address 0 give 0x49 0x02, for addresses 0, 3, 6 and 9.
      if ((first + i) % 3 == 0) frame[3 + static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
  } else {
    for (int address = first; address <= last; ++address) {
      // A register's value tells its address, and input registers are offset to tell them from
      // holding registers: address 5 reads 5 by function 3 and 261 by function 4. The mask keeps
      // the sum within 16 bits.
      const int value = (address + (function == read_input_registers ? 0x100 : 0)) & 0xffff;
      frame.push_back(static_cast<std::uint8_t>(value >> 8));
      frame.push_back(static_cast<std::uint8_t>(value & 0xff));
    }
  }
  // Set before the CRC is added, so that it counts the data alone and the CRC covers it.
  frame[2] = static_cast<std::uint8_t>(frame.size() - 3);
  return {with_crc(std::move(frame)), {},
          std::string(bits ? "bits " : "registers ") + std::to_string(first) + "-" + std::to_string(last)};
}

// The caller must have checked that server_data holds a value. The byte count covers the id and
// the run status, 0xff for running, besides the data.
Answer server_id_answer(int slave, const Node& node) {
  const std::string& data = *node.server_data;
  Bytes frame = {static_cast<std::uint8_t>(slave), report_server_id, static_cast<std::uint8_t>(2 + data.size()),
                 static_cast<std::uint8_t>(slave), 0xff};
  frame.insert(frame.end(), data.begin(), data.end());
  return {with_crc(std::move(frame)), {}, "server id " + std::to_string(slave) + ", running"};
}

}  // namespace

// The request needs at least its address and function bytes, and its CRC is not checked here. The
// fault kinds silent and exception settle the answer before the node's data is looked at; the
// other kinds alter an answer made in the usual way, which may itself be an exception.
Answer answer_request(int slave, const Node& node, const Bytes& request) {
  const std::uint8_t function = request[1];
  if (node.fault.kind == FaultKind::silent) return {{}, {}, "nothing (silent)"};

  Answer answer;
  if (node.fault.kind == FaultKind::exception) {
    answer = {exception_frame(slave, function, node.fault.exception_code), {},
              "exception " + std::to_string(node.fault.exception_code)};
  } else if (function == encapsulated_interface && request.size() == 7 && request[2] == read_device_identification &&
             !node.identification.empty()) {
    answer = identification_answer(slave, node, request);
  } else if (function == report_server_id && request.size() == 4 && node.server_data) {
    answer = server_id_answer(slave, node);
  } else if (!node.map.empty() && function >= 1 && function <= 4 && request.size() == 8 &&
             (function != read_input_registers || node.map.count(function) != 0)) {
    answer = map_answer(slave, node, request);
  } else if (function != read_input_registers || request.size() != 8) {
    answer = {exception_frame(slave, function, illegal_function), {}, "exception 1 (illegal function)"};
  } else {
    const int first = (request[2] << 8) | request[3];
    int count = (request[4] << 8) | request[5];
    if (count < 1 || first + count > static_cast<int>(node.registers.size())) {
      answer = {exception_frame(slave, function, illegal_data_address), {}, "exception 2 (illegal data address)"};
    } else {
      // Replaced after the range check, so the request is judged by what it asked for. The byte
      // count and CRC then agree with the new count, and only a comparison with the request shows
      // the mismatch; registers past the node's last read as 0.
      if (node.fault.kind == FaultKind::wrong_count) count = node.fault.register_count;
      Bytes frame = {static_cast<std::uint8_t>(slave), function, static_cast<std::uint8_t>(2 * count)};
      std::string values;
      for (int r = first; r < first + count; ++r) {
        const auto index = static_cast<std::size_t>(r);
        const std::uint16_t value = index < node.registers.size() ? node.registers[index] : 0;
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value & 0xff));
        values += (values.empty() ? "" : ",") + std::to_string(value);
      }
      answer = {with_crc(std::move(frame)), {}, "registers " + values};
    }
  }

  // The answer has bytes by now, as a silent node returned above, so back() and bytes[0] are there
  // to change.
  switch (node.fault.kind) {
    case FaultKind::bad_crc:
      answer.bytes.back() ^= 0xff;
      answer.summary += " with a bad CRC";
      break;
    case FaultKind::wrong_slave:
      answer.bytes[0] = static_cast<std::uint8_t>(other_address(slave, node.fault));
      // The old CRC covered the node's own address, so it is cut off and computed again: the frame
      // is valid except for who it says it is from.
      answer.bytes.resize(answer.bytes.size() - 2);
      answer.bytes = with_crc(std::move(answer.bytes));
      answer.summary += " as address " + std::to_string(other_address(slave, node.fault));
      break;
    case FaultKind::short_answer:
      // An answer of five registers keeps 7 of its 15 bytes. The minimum stops resize from padding
      // a five-byte exception with zeros.
      answer.bytes.resize(std::min<std::size_t>(answer.bytes.size(), 7));
      answer.summary += ", cut short";
      break;
    case FaultKind::short_late:
      answer.bytes.resize(std::min<std::size_t>(answer.bytes.size(), 7));
      answer.delay = node.fault.delay;
      answer.summary += ", cut short, after " + std::to_string(node.fault.delay.count()) + " ms";
      break;
    case FaultKind::babble:
      answer.bytes.resize(std::min<std::size_t>(answer.bytes.size(), 7));
      answer.noise_after = node.fault.delay;
      answer.summary += ", cut short, then noise for " + std::to_string(node.fault.delay.count()) + " ms";
      break;
    case FaultKind::foreign: {
      // Another master reads holding register 0 of slave 7, which answers 42.
      Bytes traffic = with_crc({7, 3, 0, 0, 0, 1});
      const Bytes other_answer = with_crc({7, 3, 2, 0, 42});
      traffic.insert(traffic.end(), other_answer.begin(), other_answer.end());
      // Both foreign frames, 15 bytes with their own CRCs, come ahead of the node's answer, which
      // stays intact behind them.
      answer.bytes.insert(answer.bytes.begin(), traffic.begin(), traffic.end());
      answer.summary += " after another master's exchange with address 7";
      break;
    }
    case FaultKind::glitch:
      // Put in after the CRC was computed, so the frame itself is still valid but starts one byte
      // late.
      answer.bytes.insert(answer.bytes.begin(), std::uint8_t{0xff});
      answer.summary += " after a stray byte";
      break;
    case FaultKind::soon:
      // The fault's delay goes into turnaround here but into delay for late, so the two must not
      // be swapped.
      answer.turnaround = node.fault.delay;
      answer.summary += " " + std::to_string(node.fault.delay.count()) + " ms after the request";
      break;
    case FaultKind::late:
      answer.delay = node.fault.delay;
      answer.summary += " after " + std::to_string(node.fault.delay.count()) + " ms";
      break;
    // The kinds exception and wrong_count have already had their effect above.
    default:
      break;
  }
  return answer;
}

}  // namespace boardscan::sim
