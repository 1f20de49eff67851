#include "app/progress_erase.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace boardscan {

namespace {

// Read by the signal handler; process-wide by nature, as the screen is.
std::atomic<bool> line_on_screen{false};  // NOLINT: read by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

// The signals that end the program and that restore_ports_on_signals
// guards: the interrupt and quit keys, kill's usual signals, a closed
// terminal or pipe, timers and the limits a shell sets.
constexpr std::array erased_on = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
// The action each had before, written before the handler is installed.
std::array<struct sigaction, erased_on.size()> before{};  // NOLINT: read by the signal handler

// Only calls that are safe in a signal handler.
extern "C" void erase_then_go_on(int signal_number, siginfo_t* info, void* context) {
  if (line_on_screen.exchange(false)) {
    constexpr char erase[] = "\r\x1b[K";
    (void)!write(STDERR_FILENO, erase, sizeof erase - 1);
  }
  for (std::size_t i = 0; i < erased_on.size(); ++i) {
    if (erased_on[i] != signal_number) continue;
    const struct sigaction& previous = before[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
      // Reset to the default when this handler was called: raised again,
      // the signal ends the program as it would have (SIGQUIT with its core).
      (void)raise(signal_number);
    } else {
      previous.sa_handler(signal_number);
    }
    return;
  }
}

}  // namespace

void erase_progress_on_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < erased_on.size(); ++i) {
      if (sigaction(erased_on[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN) continue;
      // The mask and flags of the handler before, so that it runs as it
      // was installed to; the default action is reached as that handler
      // reaches it, by a reset to the default and the signal raised again.
      struct sigaction erasing = before[i];
      erasing.sa_sigaction = erase_then_go_on;
      erasing.sa_flags |= SA_SIGINFO;
      if (before[i].sa_handler == SIG_DFL) erasing.sa_flags |= SA_RESETHAND | SA_NODEFER;
      (void)sigaction(erased_on[i], &erasing, nullptr);
    }
  });
}

void progress_on_screen(bool shown) { line_on_screen.store(shown); }

}  // namespace boardscan
