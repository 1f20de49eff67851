#pragma once
// Ctrl+C noticed by the program instead of ending it, while it listens to a
// line: the listening then ends with the report so far, and the port is put
// back as it was found as at any other end. One implementation per
// operating system.

namespace boardscan {

// While one exists, the first interrupt (SIGINT on POSIX, Ctrl+C or
// Ctrl+Break at the console on Windows) only sets a flag; a second ends the
// program as the handler before would have (restore_ports_on_signals' puts
// the port back). Several may live at once (a listening per bus, on threads
// of their own): they share the one flag, and once the last is destroyed the
// handler before the first is in force again.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const;
};

}  // namespace boardscan
