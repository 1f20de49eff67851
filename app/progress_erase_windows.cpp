#include "app/progress_erase.h"

#include <windows.h>

#include <atomic>

namespace boardscan {

namespace {

// Read by the console control handler, which Windows runs on a thread of
// its own; process-wide by nature, as the console is.
std::atomic<bool> line_on_screen{false};

BOOL WINAPI erase_then_go_on(DWORD) {
  if (line_on_screen.exchange(false)) {
    constexpr char erase[] = "\r\x1b[K";
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), erase, sizeof erase - 1, &written, nullptr);
  }
  // Not handled here: the handlers before this one (the ports' own, then the
  // system's) run next.
  return FALSE;
}

}  // namespace

// Handlers run newest first: installed after restore_ports_on_signals', this
// one erases the line before the port is put back and the program ends.
void erase_progress_on_signals() {
  static const bool installed = SetConsoleCtrlHandler(erase_then_go_on, TRUE) != 0;
  (void)installed;
}

void progress_on_screen(bool shown) { line_on_screen.store(shown); }

}  // namespace boardscan
