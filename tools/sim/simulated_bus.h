#pragma once
// A simulated installation on a pseudo-terminal, served from a thread of the
// calling process: for tests that run a real Modbus master against it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_server.h"
#include "pseudo_terminal.h"

namespace boardscan::sim {

// What a simulated line has carried, for a master in the same process whose
// time-out must not depend on when the serving thread gets to run: it tells
// of each request it sends, and before it takes a read that found nothing
// as the end of a wait, waits until the line has done everything it would
// have done by then on a machine with time to spare. The node's answer then
// comes in time however busy the machine is, and a late one stays late.
class CarriedLine {
 public:
  using Clock = std::chrono::steady_clock;
  // The master is about to send `count` bytes.
  void master_sends(std::size_t count);
  // Until the line has read all the master sent and done what was due by
  // `deadline`, counted from the master's last request as the line counts
  // it (from when it read that request), or until it stops serving. A
  // minute at most.
  void wait_until_carried(Clock::time_point deadline);

  void serving(const ServingState& state);
  void stopped();

 private:
  bool carried(Clock::time_point deadline) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  ServingState state_;
  bool stopped_ = false;
  std::size_t bytes_sent_ = 0;
  Clock::time_point last_sent_{};
  // When the line read the last of the master's bytes; none while it has
  // not read them all.
  std::optional<Clock::time_point> last_read_{Clock::time_point{}};
};

// The line a SimulatedBus of this process serves on `device`; none if none.
std::shared_ptr<CarriedLine> carried_line(const std::string& device);

class SimulatedBus {
 public:
  explicit SimulatedBus(std::map<int, Node> nodes, const LineOptions& line = {});
  ~SimulatedBus();
  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  // The serial port to open, e.g. /dev/pts/3.
  const std::string& device() const { return terminal_.device_name(); }
  // Every frame received so far, in order.
  std::vector<Received> received() const;
  // Stops serving and removes the port.
  void hang_up();
  // While the lock is held, the serving thread sends nothing after the next
  // request it reads, as a thread that a busy machine does not let run.
  std::unique_lock<std::mutex> hold_up() { return std::unique_lock(held_); }

 private:
  void stop();

  PseudoTerminal terminal_;
  BusServer server_;
  std::shared_ptr<CarriedLine> carried_ = std::make_shared<CarriedLine>();
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::mutex held_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace boardscan::sim
