#pragma once
// The program's lines on standard error: "boardscan: ...", and with several
// buses "boardscan: DEVICE: ...", so that each names the bus it is about.

#include <ostream>
#include <string>
#include <utility>

namespace boardscan {

class Messages {
 public:
  // `bus`: the port the lines are about, shown escaped; empty when the run
  // has one port.
  explicit Messages(std::ostream& err, std::string bus = {}) : err_(err), bus_(std::move(bus)) {}

  // One line about the run (or its bus).
  void say(const std::string& text) { err_ << "boardscan: " << (bus_.empty() ? "" : bus_ + ": ") << text << "\n"; }
  // One line about the port, which names it already.
  void say_of_port(const std::string& text) { err_ << "boardscan: " << text << "\n"; }

  std::ostream& stream() { return err_; }

 private:
  std::ostream& err_;
  std::string bus_;
};

}  // namespace boardscan
