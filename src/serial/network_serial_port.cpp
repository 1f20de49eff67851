#include "serial/network_serial_port.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "serial/telnet_options.h"

namespace boardscan {

namespace {

using Clock = SerialPort::Clock;

class RawTcpPort final : public SerialPort {
 public:
  explicit RawTcpPort(std::unique_ptr<NetworkConnection> connection) : connection_(std::move(connection)) {}

  void write(std::span<const std::uint8_t> bytes) override { connection_->write(bytes, Clock::now() + network_wait); }
  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    return connection_->read(buffer, deadline);
  }
  // The server keeps its own line settings (boardscan's only time the line):
  // they cannot be changed from here.
  void apply(const LineSettings&) override { throw PortError(EOPNOTSUPP); }
  Clock::duration round_trip() const override { return connection_->round_trip(); }

 private:
  std::unique_ptr<NetworkConnection> connection_;
};

std::uint32_t command_value(telnet::ComPortCommand command, const LineSettings& line) {
  switch (command) {
    case telnet::ComPortCommand::baud: return static_cast<std::uint32_t>(line.baud);
    case telnet::ComPortCommand::data_bits: return static_cast<std::uint32_t>(line.data_bits);
    case telnet::ComPortCommand::parity:
      return line.parity == Parity::none  ? telnet::parity_none
             : line.parity == Parity::odd ? telnet::parity_odd
                                          : telnet::parity_even;
    case telnet::ComPortCommand::stop_bits: return static_cast<std::uint32_t>(line.stop_bits);
  }
  return 0;
}

constexpr std::array all_commands = {telnet::ComPortCommand::baud, telnet::ComPortCommand::data_bits,
                                     telnet::ComPortCommand::parity, telnet::ComPortCommand::stop_bits};

class Rfc2217Port final : public SerialPort {
 public:
  Rfc2217Port(std::unique_ptr<NetworkConnection> connection, const LineSettings& line)
      : connection_(std::move(connection)) {
    send(telnet::opening());
    // What the server has now (a value of 0 asks without changing it), to
    // be put back when the port is closed.
    found_ = ask({0, 0, 0, 0});
    settings_in_force_ = found_;
    // A signal that ends the program has them put back too.
    connection_->send_on_signal(requests(found_));
    try {
      set(line);
    } catch (const PortError& error) {
      // Settings the server refused are not left on it.
      if (error.error_number() == EINVAL) (void)ask(found_);
      throw;
    }
  }

  ~Rfc2217Port() override {
    // The settings the server reported are put back; a server gone by now
    // has nothing to put back.
    try {
      if (settings_in_force_ != found_) (void)ask(found_);
    } catch (const PortError&) {
    }
  }
  Rfc2217Port(const Rfc2217Port&) = delete;
  Rfc2217Port& operator=(const Rfc2217Port&) = delete;

  void write(std::span<const std::uint8_t> bytes) override { send(telnet::escaped(bytes)); }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    // Telnet commands among the data are not data: a read that got only
    // commands goes on until data comes or the deadline passes.
    while (pending_.empty()) {
      // Only commands, received by a look begun after the deadline: no data
      // by then.
      const auto now = Clock::now();
      if (!receive(deadline) || (pending_.empty() && now >= deadline)) return 0;
    }
    const std::size_t count = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), count, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  void apply(const LineSettings& line) override {
    // The server drives its own transceiver.
    if (line.rs485) throw PortError(EOPNOTSUPP);
    const Values previous = settings_in_force_;
    try {
      set(line);
    } catch (const PortError& error) {
      if (error.error_number() == EINVAL) (void)ask(previous);
      throw;
    }
  }

  Clock::duration round_trip() const override { return connection_->round_trip(); }

 private:
  using Values = std::array<std::uint32_t, 4>;

  void send(const telnet::Bytes& bytes) { connection_->write(bytes, Clock::now() + network_wait); }

  // One read of the connection until `deadline`: false when nothing came.
  // Answers the server's negotiation at once.
  bool receive(Clock::time_point deadline) {
    std::array<std::uint8_t, 512> buffer{};
    const std::size_t count = connection_->read(buffer, deadline);
    if (count == 0) return false;
    telnet::Bytes answer;
    reader_.feed(std::span(buffer).first(count), pending_, answer);
    if (!answer.empty()) send(answer);
    if (reader_.com_port_refused()) throw PortError(EPROTO);
    return true;
  }

  void set(const LineSettings& line) {
    Values wanted{};
    for (std::size_t i = 0; i < all_commands.size(); ++i) wanted[i] = command_value(all_commands[i], line);
    const Values taken = ask(wanted);
    settings_in_force_ = taken;
    if (taken != wanted) throw PortError(EINVAL);
  }

  // Sends the four commands with `values` (0: ask only) and waits for the
  // server's four answers, bounded: a server that does not answer them is
  // not an RFC 2217 server. Data heard meanwhile is kept for read.
  static telnet::Bytes requests(const Values& values) {
    telnet::Bytes request;
    for (std::size_t i = 0; i < all_commands.size(); ++i) {
      const telnet::Bytes command = telnet::com_port_request(all_commands[i], values[i]);
      request.insert(request.end(), command.begin(), command.end());
    }
    return request;
  }

  Values ask(const Values& values) {
    (void)reader_.take_replies();
    send(requests(values));
    Values answered = values;
    std::array<bool, 4> heard{};
    const auto deadline = Clock::now() + network_wait;
    while (std::find(heard.begin(), heard.end(), false) != heard.end()) {
      // A server that talks on and on without answering is cut off at the
      // deadline too.
      if (!receive(deadline) || Clock::now() >= deadline) throw PortError(ETIME);
      for (const telnet::ComPortReply& reply : reader_.take_replies()) {
        const auto index = static_cast<std::size_t>(reply.command) - 1;
        answered[index] = reply.value;
        heard[index] = true;
      }
      // The line's data heard meanwhile is kept for read, but not a flood
      // of it.
      if (pending_.size() > kept_data) pending_.erase(pending_.begin(), pending_.end() - kept_data);
    }
    return answered;
  }

  static constexpr std::size_t kept_data = 4096;

  std::unique_ptr<NetworkConnection> connection_;
  telnet::Reader reader_;
  telnet::Bytes pending_;  // the line's data read but not yet handed over
  Values found_{};
  Values settings_in_force_{};
};

}  // namespace

std::unique_ptr<SerialPort> network_serial_port(const NetworkAddress& address,
                                                std::unique_ptr<NetworkConnection> connection,
                                                const LineSettings& settings) {
  if (settings.rs485) throw PortError(EOPNOTSUPP);
  if (address.kind == NetworkAddress::Kind::rfc2217) {
    return std::make_unique<Rfc2217Port>(std::move(connection), settings);
  }
  return std::make_unique<RawTcpPort>(std::move(connection));
}

}  // namespace boardscan
