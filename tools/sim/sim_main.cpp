// boardscan-sim: a simulated installation on a pseudo-terminal.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bus_server.h"
#include "pseudo_terminal.h"
#include "request_log.h"
#include "sim_options.h"

using namespace boardscan::sim;

int main(int argc, char** argv) {
  SimOptions options;
  try {
    options = parse_sim_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << "boardscan-sim: " << error.what() << "\n(boardscan-sim --help tells the options)\n";
    return 2;
  }
  if (options.help) {
    std::cout << sim_usage;
    return 0;
  }

  std::ofstream log;
  if (!options.log_file.empty()) {
    log.open(options.log_file, std::ios::app);
    if (!log) {
      std::cerr << "boardscan-sim: cannot write the log '" << options.log_file << "': " << std::generic_category().message(errno) << "\n";
      return 2;
    }
  }

  // The signals that end the simulator are taken by sigwait below, not by a
  // handler; blocked before any thread starts, they stay blocked in all.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);  // whoever read the device name may have gone

  try {
    PseudoTerminal terminal;
    int stop_pipe[2];
    if (pipe(stop_pipe) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

    std::cout << terminal.device_name() << '\n' << std::flush;

    const BusServer server(options.nodes, options.line);
    std::thread serving([&] {
      server.serve(terminal.bus_fd(), stop_pipe[0], [&](const Received& request) {
        if (log.is_open()) log << log_line(request) << '\n' << std::flush;
      });
      kill(getpid(), SIGTERM);  // the line failed: end as if told to
    });
    int received_signal = 0;
    sigwait(&stop_signals, &received_signal);
    const char wake = 1;
    (void)!write(stop_pipe[1], &wake, 1);
    serving.join();
  } catch (const std::exception& error) {
    std::cerr << "boardscan-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
