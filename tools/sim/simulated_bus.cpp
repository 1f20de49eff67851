#include "simulated_bus.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace boardscan::sim {

SimulatedBus::SimulatedBus(std::map<int, Node> nodes, const LineOptions& line) : server_(std::move(nodes), line) {
  if (pipe(stop_pipe_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::thread([this] {
    server_.serve(terminal_.bus_fd(), stop_pipe_[0], [this](const Received& record) {
      const std::lock_guard lock(mutex_);
      received_.push_back(record);
    });
  });
}

SimulatedBus::~SimulatedBus() {
  stop();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void SimulatedBus::stop() {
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
