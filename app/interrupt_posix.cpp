#include "app/interrupt.h"

#include <signal.h>

#include <atomic>

namespace boardscan {

namespace {

// Set by the signal handler; process-wide by nature, as signals are.
std::atomic<bool> interrupt_seen{false};  // NOLINT: written by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");
struct sigaction before_watch {};  // NOLINT: read by the signal handler

// Only calls that are safe in a signal handler.
extern "C" void note_interrupt(int signal_number) {
  if (!interrupt_seen.exchange(true)) return;
  // The second: the program ends as it would have without the watch.
  (void)sigaction(signal_number, &before_watch, nullptr);
  (void)raise(signal_number);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  interrupt_seen.store(false);
  struct sigaction watch {};
  watch.sa_handler = note_interrupt;
  sigemptyset(&watch.sa_mask);
  watch.sa_flags = 0;  // no SA_RESTART: a wait in progress ends at once
  (void)sigaction(SIGINT, &watch, &before_watch);
}

InterruptWatch::~InterruptWatch() { (void)sigaction(SIGINT, &before_watch, nullptr); }

bool InterruptWatch::interrupted() const { return interrupt_seen.load(); }

}  // namespace boardscan
