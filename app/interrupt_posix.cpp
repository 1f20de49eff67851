#include "app/interrupt.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace boardscan {

namespace {

// Set by the signal handler; process-wide by nature, as signals are.
std::atomic<bool> interrupt_seen{false};  // NOLINT: written by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");
struct sigaction before_watch {};  // NOLINT: read by the signal handler
// The watches alive: several buses listen at once, each with its own; the
// first installs the handler and the last puts back the one before, so that
// the handler before is never taken for the watch's own.
std::mutex watches_lock;  // NOLINT: guards the count below
int watches = 0;          // NOLINT: guarded by watches_lock

// Only calls that are safe in a signal handler.
extern "C" void note_interrupt(int signal_number) {
  if (!interrupt_seen.exchange(true)) return;
  // The second: the program ends as it would have without the watch.
  (void)sigaction(signal_number, &before_watch, nullptr);
  (void)raise(signal_number);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const std::lock_guard lock(watches_lock);
  if (watches++ > 0) return;
  interrupt_seen.store(false);
  struct sigaction watch {};
  watch.sa_handler = note_interrupt;
  sigemptyset(&watch.sa_mask);
  watch.sa_flags = 0;  // no SA_RESTART: a wait in progress ends at once
  (void)sigaction(SIGINT, &watch, &before_watch);
}

InterruptWatch::~InterruptWatch() {
  const std::lock_guard lock(watches_lock);
  if (--watches > 0) return;
  (void)sigaction(SIGINT, &before_watch, nullptr);
}

bool InterruptWatch::interrupted() const { return interrupt_seen.load(); }

}  // namespace boardscan
