#include "app/interrupt.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace boardscan {

namespace {

// Set by the console's handler thread.
std::atomic<bool> interrupt_seen{false};  // NOLINT: written by the console handler
// The watches alive: several buses listen at once, each with its own; the
// first installs the handler and the last takes it away, so that a second
// watch does not begin by forgetting a Ctrl+C the first has seen.
std::mutex watches_lock;  // NOLINT: guards the count below
int watches = 0;          // NOLINT: guarded by watches_lock

// Handlers run newest first: TRUE keeps the event from those installed
// before (the port's restore, the progress line's erase); FALSE hands it on.
BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return interrupt_seen.exchange(true) ? FALSE : TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const std::lock_guard lock(watches_lock);
  if (watches++ > 0) return;
  interrupt_seen.store(false);
  (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

InterruptWatch::~InterruptWatch() {
  const std::lock_guard lock(watches_lock);
  if (--watches > 0) return;
  (void)SetConsoleCtrlHandler(note_interrupt, FALSE);
}

bool InterruptWatch::interrupted() const { return interrupt_seen.load(); }

}  // namespace boardscan
