#include "platform/rtu/rtu_master.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/failures.h"
#include "platform/rtu/rtu_failure_text.h"
#include "platform/serial/serial_device.h"

namespace boardscan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int read_input_registers_function = 4;
constexpr int exception_flag = 0x80;

void set_timeout(modbus_t* context, int (*setter)(modbus_t*, uint32_t, uint32_t), Clock::duration length) {
  // libmodbus refuses a time-out of zero and would keep the previous one.
  const auto micros = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(length).count());
  setter(context, static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000));
}

// What was heard instead of this node's answer; the report names the most
// telling of it.
struct Trouble {
  bool echo = false;
  std::string garbled;  // the first sign of a damaged answer
  std::set<int> other_addresses;

  void note_garbled(const char* description) {
    if (garbled.empty()) garbled = description;
  }

  [[noreturn]] void report() const {
    if (echo) throw CommunicationFailure("heard our own request echoed back: switch off the adapter's echo");
    if (!garbled.empty()) throw CommunicationFailure(garbled);
    throw CommunicationFailure(no_answer(other_addresses));
  }
};

// The part of a request that libmodbus reads before it sees that the frame is
// no answer: address, function, and three bytes taken for a byte count and CRC.
constexpr std::size_t echo_prefix = 5;

std::vector<std::uint16_t> registers_from(const uint8_t* answer, int length, int count) {
  const int function = answer[1];
  if (function == (read_input_registers_function | exception_flag)) {
    throw CommunicationFailure(exception_answer(answer[2]));
  }
  if (function != read_input_registers_function) {
    throw CommunicationFailure("unexpected answer: function code " + std::to_string(function) +
                               " instead of 4");
  }
  const int byte_count = answer[2];
  if (byte_count % 2 != 0 || length != 3 + byte_count + 2) {
    throw CommunicationFailure("malformed answer: byte count " + std::to_string(byte_count) +
                               " in a frame of " + std::to_string(length) + " bytes");
  }
  if (byte_count / 2 != count) {
    throw CommunicationFailure("answer holds " + std::to_string(byte_count / 2) + " registers instead of " +
                               std::to_string(count));
  }
  std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    values[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>((answer[3 + 2 * i] << 8) | answer[4 + 2 * i]);
  }
  return values;
}

}  // namespace

class RtuMaster::Line {
 public:
  explicit Line(const std::string& device) : device_(device) {
    if (device.empty()) throw CommunicationFailure("cannot open the port: no device name given");
    errno = 0;
    context_ = modbus_new_rtu(native_device_name(device).c_str(), LineSettings{}.baud, 'N', 8, 1);
    if (context_ == nullptr) throw CommunicationFailure(open_failure(device, last_failure_number()));
    if (modbus_connect(context_) == -1) {
      const int error = last_failure_number();
      modbus_free(context_);
      throw CommunicationFailure(open_failure(device, error));
    }
    if (const int error = claim_port(context_); error != 0) {
      modbus_close(context_);
      modbus_free(context_);
      throw CommunicationFailure(open_failure(device, error));
    }
  }

  ~Line() {
    release_port(context_);
    modbus_close(context_);
    modbus_free(context_);
  }

  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& device() const { return device_; }

  // One request and its answer. Anything left over from an earlier exchange
  // is dropped first, and frames that are not this slave's answer are passed
  // over until the response time-out, so a late answer never counts for the
  // wrong node. Sets `port_failed` when the port itself, not the bus, failed.
  std::vector<std::uint16_t> read_input_registers(int slave, int first, int count, bool& port_failed) {
    modbus_set_slave(context_, slave);
    modbus_flush(context_);
    const uint8_t request[] = {static_cast<uint8_t>(slave),
                               read_input_registers_function,
                               static_cast<uint8_t>(first >> 8),
                               static_cast<uint8_t>(first & 0xff),
                               static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count & 0xff)};
    errno = 0;
    if (modbus_send_raw_request(context_, request, sizeof request) == -1) {
      port_failed = true;
      throw CommunicationFailure(port_failure(last_failure_number()));
    }

    const auto deadline = Clock::now() + LineSettings{}.response_timeout;
    Trouble trouble;
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
      const auto started = Clock::now();
      const auto remaining = deadline - started;
      if (remaining <= Clock::duration::zero()) trouble.report();
      set_timeout(context_, modbus_set_response_timeout, remaining);
      set_timeout(context_, modbus_set_byte_timeout, rtu_byte_timeout);

      errno = 0;
      const int length = modbus_receive_confirmation(context_, answer);
      const int error = length < 0 ? last_failure_number() : 0;
      // A whole frame from another slave, or a broadcast (address 0) from
      // another master on the bus, which libmodbus lets through.
      if (length == 0 || (length > 0 && answer[0] != slave)) {
        trouble.other_addresses.insert(answer[0]);
        continue;
      }
      if (length > 0) return registers_from(answer, length, count);
      switch (error) {
        case ETIMEDOUT:
          // The wait for a first byte lasts all the remaining time; a time-out
          // that comes sooner means an answer began and then stopped.
          if (Clock::now() - started < remaining - std::chrono::milliseconds(1)) {
            trouble.note_garbled("answer broke off mid-frame: check the wiring and termination");
          }
          trouble.report();
        case EMBBADCRC:
          if (std::equal(request, request + echo_prefix, answer)) trouble.echo = true;
          trouble.note_garbled("garbled answer (CRC error): check the baud rate, wiring and termination");
          continue;
        case EMBBADDATA:
          trouble.note_garbled("garbled answer (frame too long): check the baud rate, wiring and termination");
          continue;
        default:
          port_failed = true;
          throw CommunicationFailure(port_failure(error));
      }
    }
  }

 private:
  std::string device_;
  modbus_t* context_ = nullptr;
};

namespace {

class RtuNode final : public ModbusNode {
 public:
  RtuNode(RtuMaster& master, std::string device, int slave)
      : master_(master), device_(std::move(device)), slave_(slave) {}

  std::vector<std::uint16_t> read_input_registers(int first, int count) override {
    return master_.read_input_registers(device_, slave_, first, count);
  }

 private:
  RtuMaster& master_;
  std::string device_;
  int slave_;
};

void open_line(std::unique_ptr<RtuMaster::Line>& line, const std::string& device) {
  if (line && line->device() != device) line.reset();
  if (!line) line = std::make_unique<RtuMaster::Line>(device);
}

}  // namespace

RtuMaster::RtuMaster(LineSettings settings) : settings_(settings) {}
RtuMaster::~RtuMaster() = default;

std::unique_ptr<ModbusNode> RtuMaster::open_node(const std::string& device, int slave) {
  if (slave < 1 || slave > 247) {
    throw InvalidValueFailure("slave address " + std::to_string(slave) + " is outside 1 to 247");
  }
  open_line(line_, device);
  return std::make_unique<RtuNode>(*this, device, slave);
}

std::vector<std::uint16_t> RtuMaster::read_input_registers(const std::string& device, int slave, int first,
                                                           int count) {
  if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) {
    throw InvalidValueFailure("cannot read " + std::to_string(count) +
                              " registers at once: the count must be 1 to 125");
  }
  if (first < 0 || first + count > 65536) {
    throw InvalidValueFailure("registers " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                              " are outside 0 to 65535");
  }
  open_line(line_, device);
  bool port_failed = false;
  try {
    return line_->read_input_registers(slave, first, count, port_failed);
  } catch (const CommunicationFailure&) {
    // A port that failed is opened afresh for the next node: it may have been
    // unplugged and plugged in again.
    if (port_failed) close();
    throw;
  }
}

void RtuMaster::close() { line_.reset(); }

}  // namespace boardscan
