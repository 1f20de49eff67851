/*
 * Serves a simulated bus on its own thread and lets a master in the same process wait for that
 * thread to catch up. The constructor registers the bus's CarriedLine under its device name, where
 * carried_line() finds it. The master announces bytes through master_sends() before writing them,
 * serving() records the thread's progress, and wait_until_carried() compares the two.
 */
#include "simulated_bus.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace boardscan::sim {

namespace {

// The buses of this process by their ports' names.
std::mutex buses_mutex;
std::map<std::string, std::weak_ptr<CarriedLine>> buses;

}  // namespace

void CarriedLine::master_sends(std::size_t count) {
  const std::lock_guard lock(mutex_);
  bytes_sent_ += count;
  last_sent_ = Clock::now();
  last_read_.reset();
}

void CarriedLine::serving(const ServingState& state) {
  {
    const std::lock_guard lock(mutex_);
    state_ = state;
    // Both counts are running totals. Only the first state that covers all bytes sent sets the
    // time; later states leave it until master_sends() resets it.
    if (!last_read_ && state_.bytes_read >= bytes_sent_) last_read_ = state_.last_read;
  }
  changed_.notify_all();
}

void CarriedLine::stopped() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool CarriedLine::carried(Clock::time_point deadline) const {
  if (stopped_) return true;
  if (!last_read_) return false;
  // How much later than the master sent the line read it: a thread that
  // waited for the processor, which a real node never does.
  const auto held_up = std::max(Clock::duration::zero(), *last_read_ - last_sent_);
  // Sent at 100 ms and read at 130 ms gives 30 ms held up, so an event due at 150 counts as 120: a
  // deadline of 110 is carried, one of 125 is not.
  return state_.next_event - held_up > deadline;
}

void CarriedLine::wait_until_carried(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, std::chrono::minutes(1), [&] { return carried(deadline); });
}

std::shared_ptr<CarriedLine> carried_line(const std::string& device) {
  const std::lock_guard lock(buses_mutex);
  const auto bus = buses.find(device);
  return bus == buses.end() ? nullptr : bus->second.lock();
}

SimulatedBus::SimulatedBus(std::map<int, Node> nodes, const LineOptions& line) : server_(std::move(nodes), line) {
  if (pipe(stop_pipe_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  {
    const std::lock_guard lock(buses_mutex);
    buses[terminal_.device_name()] = carried_;
  }
  thread_ = std::thread([this] {
    server_.serve(
        terminal_.bus_fd(), stop_pipe_[0],
        [this](const Received& record) {
          // Taken before mutex_, so received() still returns while hold_up() stalls this thread.
          const std::lock_guard hold(held_);
          const std::lock_guard lock(mutex_);
          received_.push_back(record);
        },
        [this](const ServingState& state) { carried_->serving(state); });
    carried_->stopped();
  });
}

SimulatedBus::~SimulatedBus() {
  stop();
  {
    const std::lock_guard lock(buses_mutex);
    const auto bus = buses.find(terminal_.device_name());
    // Another bus may have registered the same name since; its entry must stay.
    if (bus != buses.end() && bus->second.lock() == carried_) buses.erase(bus);
  }
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void SimulatedBus::stop() {
  // Makes a second call harmless, as when the destructor follows hang_up().
  if (!thread_.joinable()) return;
  const char wake = 1;
  (void)!write(stop_pipe_[1], &wake, 1);
  thread_.join();
}

void SimulatedBus::hang_up() {
  stop();
  terminal_.hang_up();
}

std::vector<Received> SimulatedBus::received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace boardscan::sim
