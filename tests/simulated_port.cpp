// The bus tests' masters open the port of a bus simulated in this process
// through a port that waits for the bus to catch up (support/fakes.h).

#include <memory>
#include <string>

#include "serial/serial_port.h"
#include "simulated_bus.h"
#include "support/fakes.h"

namespace boardscan::testing {
namespace {

class CaughtUpPort final : public SerialPort {
 public:
  CaughtUpPort(std::unique_ptr<SerialPort> port, std::shared_ptr<sim::CarriedLine> line)
      : port_(std::move(port)), line_(std::move(line)) {}

  void write(std::span<const std::uint8_t> bytes) override {
    line_->master_sends(bytes.size());
    port_->write(bytes);
  }
  // A read that found nothing by `deadline` counts only once the bus has
  // done all it would have done by then: one more look, begun later still,
  // then holds what it sent.
  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    const std::size_t received = port_->read(buffer, deadline);
    if (received > 0) return received;
    line_->wait_until_carried(deadline);
    return port_->read(buffer, Clock::time_point{});
  }
  void apply(const LineSettings& settings) override { port_->apply(settings); }
  Clock::duration round_trip() const override { return port_->round_trip(); }
  void check_characters(bool on) override { port_->check_characters(on); }

 private:
  std::unique_ptr<SerialPort> port_;
  std::shared_ptr<sim::CarriedLine> line_;
};

std::unique_ptr<SerialPort> open_simulated_port(const std::string& device, const LineSettings& settings) {
  std::unique_ptr<SerialPort> port = open_serial_port(device, settings);
  std::shared_ptr<sim::CarriedLine> line = sim::carried_line(device);
  if (!line) return port;
  return std::make_unique<CaughtUpPort>(std::move(port), std::move(line));
}

const bool opener_set = (test_port_opener() = open_simulated_port, true);

}  // namespace
}  // namespace boardscan::testing
