#pragma once
// A simulated installation on a pseudo-terminal, served from a thread of the
// calling process: for tests that run a real Modbus master against it.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_server.h"
#include "pseudo_terminal.h"

namespace boardscan::sim {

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

 private:
  void stop();

  PseudoTerminal terminal_;
  BusServer server_;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace boardscan::sim
