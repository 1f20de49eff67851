#include "modbus_frames.h"

namespace boardscan::sim {

namespace {
constexpr std::uint8_t read_input_registers = 4;
constexpr std::uint8_t exception_flag = 0x80;
constexpr int illegal_function = 1;
constexpr int illegal_data_address = 2;

Bytes exception_frame(int slave, std::uint8_t function, int code) {
  return with_crc({static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(function | exception_flag),
                   static_cast<std::uint8_t>(code)});
}

// Another slave's address, for a node that answers under the wrong one.
int other_address(int slave, const Fault& fault) {
  if (fault.answer_address >= 0) return fault.answer_address;
  return slave <= 147 ? slave + 100 : slave - 100;
}
}  // namespace

Bytes garbled(const Bytes& bytes) {
  Bytes garbage(bytes.size());
  std::uint8_t state = 0x5a;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = static_cast<std::uint8_t>(state * 13 + 7);
    garbage[i] = static_cast<std::uint8_t>(bytes[i] ^ state ^ 0x80);
  }
  return garbage;
}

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
  frame.push_back(static_cast<std::uint8_t>(crc & 0xff));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

bool crc_matches(const Bytes& frame) {
  if (frame.size() < 4) return false;
  const std::uint16_t crc = crc16(frame.data(), frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xff) && frame[frame.size() - 1] == (crc >> 8);
}

std::optional<std::size_t> request_length(const Bytes& received) {
  if (received.size() < 2) return std::nullopt;
  const std::uint8_t function = received[1];
  if (function >= 1 && function <= 6) return 8;
  if (function == 15 || function == 16) {
    if (received.size() < 7) return std::nullopt;
    return 9 + std::size_t{received[6]};
  }
  return std::nullopt;
}

Answer answer_request(int slave, const Node& node, const Bytes& request) {
  const std::uint8_t function = request[1];
  if (node.fault.kind == FaultKind::silent) return {{}, {}, "nothing (silent)"};

  Answer answer;
  if (node.fault.kind == FaultKind::exception) {
    answer = {exception_frame(slave, function, node.fault.exception_code), {},
              "exception " + std::to_string(node.fault.exception_code)};
  } else if (function != read_input_registers || request.size() != 8) {
    answer = {exception_frame(slave, function, illegal_function), {}, "exception 1 (illegal function)"};
  } else {
    const int first = (request[2] << 8) | request[3];
    int count = (request[4] << 8) | request[5];
    if (count < 1 || first + count > static_cast<int>(node.registers.size())) {
      answer = {exception_frame(slave, function, illegal_data_address), {}, "exception 2 (illegal data address)"};
    } else {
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

  switch (node.fault.kind) {
    case FaultKind::bad_crc:
      answer.bytes.back() ^= 0xff;
      answer.summary += " with a bad CRC";
      break;
    case FaultKind::wrong_slave:
      answer.bytes[0] = static_cast<std::uint8_t>(other_address(slave, node.fault));
      answer.bytes.resize(answer.bytes.size() - 2);
      answer.bytes = with_crc(std::move(answer.bytes));
      answer.summary += " as address " + std::to_string(other_address(slave, node.fault));
      break;
    case FaultKind::short_answer:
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
      answer.bytes.insert(answer.bytes.begin(), traffic.begin(), traffic.end());
      answer.summary += " after another master's exchange with address 7";
      break;
    }
    case FaultKind::glitch:
      answer.bytes.insert(answer.bytes.begin(), std::uint8_t{0xff});
      answer.summary += " after a stray byte";
      break;
    case FaultKind::late:
      answer.delay = node.fault.delay;
      answer.summary += " after " + std::to_string(node.fault.delay.count()) + " ms";
      break;
    default:
      break;
  }
  return answer;
}

}  // namespace boardscan::sim
