#pragma once
// A pseudo-terminal pair: the far end is the serial port a master opens by
// name, the near end is the bus the simulated nodes listen on.

#include <string>

namespace boardscan::sim {

class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::system_error
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int bus_fd() const { return bus_fd_; }
  const std::string& device_name() const { return device_name_; }
  // Closes both ends: the port disappears as if its adapter were unplugged.
  void hang_up();

 private:
  int bus_fd_ = -1;
  // Held open so that the line keeps its raw settings and the bus end does
  // not see a hang-up whenever the master closes the port.
  int port_fd_ = -1;
  std::string device_name_;
};

}  // namespace boardscan::sim
