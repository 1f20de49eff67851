#pragma once
// Serves Modbus RTU requests on a serial line as a set of configured nodes.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "modbus_frames.h"

namespace boardscan::sim {

struct Received {
  std::chrono::system_clock::time_point time;
  Bytes frame;
  std::string answered;  // what the bus did about it
};

struct LineOptions {
  // 0 answers at once; any other rate paces every byte as a line at that
  // rate (8N1) would, the request's own wire time included.
  int baud = 0;
  // Every request comes back at once, as from an adapter with its echo on.
  bool echo = false;
  // Random bytes sent on the line from the start, as fast as it takes them.
  std::size_t noise_bytes = 0;
};

class BusServer {
 public:
  BusServer(std::map<int, Node> nodes, LineOptions line);

  // Serves the line until stop_fd becomes readable or the line fails.
  // on_request hears of every frame received, answered or not.
  void serve(int line_fd, int stop_fd, const std::function<void(const Received&)>& on_request) const;

 private:
  std::map<int, Node> nodes_;
  LineOptions line_;
};

}  // namespace boardscan::sim
