#include "app/interrupt.h"

#include <windows.h>

#include <atomic>

namespace boardscan {

namespace {

// Set by the console's handler thread.
std::atomic<bool> interrupt_seen{false};  // NOLINT: written by the console handler

// Handlers run newest first: TRUE keeps the event from those installed
// before (the port's restore, the progress line's erase); FALSE hands it on.
BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return interrupt_seen.exchange(true) ? FALSE : TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  interrupt_seen.store(false);
  (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

InterruptWatch::~InterruptWatch() { (void)SetConsoleCtrlHandler(note_interrupt, FALSE); }

bool InterruptWatch::interrupted() const { return interrupt_seen.load(); }

}  // namespace boardscan
