#include "serial/serial_port.h"

#include <boardscan/real_platform.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "serial/network_connection.h"
#include "serial/other_speed.h"
#include "serial/port_access.h"

namespace boardscan {

namespace {

// What boardscan changed about a port, and how the port was before, so that
// it can be undone on close and also when a signal ends the program
// mid-scan. Each flag is raised before its change is made (undoing a change
// that did not happen is harmless), so a signal never finds a change that
// is not yet recorded; the saved settings are written before `configured`.
struct HeldPort {
  std::atomic<bool> claimed{false};  // the record belongs to a port being opened or open
  std::atomic<bool> listed{false};   // the signal handler undoes its changes
  int fd = -1;
  std::atomic<bool> locked{false};
  std::atomic<bool> exclusive{false};
  std::atomic<bool> configured{false};
  termios settings{};
  SavedLine line;  // the whole line where termios2 holds it: a speed termios has no name for
#ifdef __linux__
  bool has_serial_flags = false;
  serial_struct serial{};
  std::atomic<bool> rs485_set{false};
  serial_rs485 rs485{};
#endif
};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<HeldPort*>::is_always_lock_free, "read by a signal handler");

// Only calls that are safe in a signal handler: the settings and the
// driver's flags go back, then exclusive mode and the lock are dropped. Safe
// to repeat.
void undo(const HeldPort& held) {
#ifdef __linux__
  if (held.rs485_set.load()) {
    serial_rs485 rs485 = held.rs485;
    (void)ioctl(held.fd, TIOCSRS485, &rs485);
  }
#endif
  if (held.configured.load()) {
    (void)tcsetattr(held.fd, TCSANOW, &held.settings);
    restore_line(held.fd, held.line);
#ifdef __linux__
    if (held.has_serial_flags) {
      serial_struct serial = held.serial;
      (void)ioctl(held.fd, TIOCSSERIAL, &serial);
    }
#endif
  }
  if (held.exclusive.load()) (void)ioctl(held.fd, TIOCNXCL);
  if (held.locked.load()) (void)flock(held.fd, LOCK_UN);
}

// The ports open right now, for the signal handler. This is process-wide by
// nature: a signal ends the whole process. A port is listed from the moment
// it is opened until just before it is closed. Several threads open and
// close ports at once: each claims a record of its own, which stays where
// it is (the handler never reads freed memory), and a port whose record the
// handler may be reading is not closed (its descriptor could otherwise be
// reused by another thread's port before the handler is done): the handler
// raises `ending` before it reads any record.
constexpr std::size_t slot_count = ports_restored_on_signals;
std::array<HeldPort, slot_count> open_ports{};  // NOLINT: read by the signal handler
std::atomic<bool> ending{false};                // NOLINT: set by the signal handler

// The signals whose default action ends the program and that a person or a
// script sends: the interrupt and quit keys, kill's usual signals, a closed
// terminal or pipe, timers and the limits a shell sets (ulimit -t, -f).
// Signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGABRT...) are
// left to end it untouched, as are those only a profiler or the kernel's
// asynchronous I/O sends.
constexpr std::array guarded_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
                                        SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

extern "C" void put_back_ports_and_end(int signal_number) {
  ending.store(true);
  for (const HeldPort& held : open_ports) {
    if (held.listed.load()) undo(held);
  }
  // And the lines behind device servers (RFC 2217).
  send_parting_bytes();
  // The handler was reset to the default when it was called: the signal,
  // raised again, ends the program as it would have without boardscan
  // (SIGQUIT with its core dump).
  (void)raise(signal_number);
}

// Installed once, when the program asks (restore_ports_on_signals), and only
// for signals whose default action is in force: a caller's own handler or
// SIG_IGN stays as it is. While one of them is being handled the others
// wait, so that the program ends by the first.
void guard_against_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : guarded_signals) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction guard {};
      guard.sa_handler = put_back_ports_and_end;
      sigemptyset(&guard.sa_mask);
      for (const int other : guarded_signals) {
        if (other != signal_number) sigaddset(&guard.sa_mask, other);
      }
      guard.sa_flags = SA_RESETHAND | SA_NODEFER;
      (void)sigaction(signal_number, &guard, nullptr);
    }
  });
}

// A record of the list for a port opened as `fd`, its flags down; none when
// more ports are open than there are records: only a signal mid-scan would
// leave that one held.
HeldPort* list(int fd) {
  for (HeldPort& held : open_ports) {
    bool free = false;
    if (!held.claimed.compare_exchange_strong(free, true)) continue;
    held.fd = fd;
    held.locked.store(false);
    held.exclusive.store(false);
    held.configured.store(false);
    held.line = SavedLine{};
#ifdef __linux__
    held.has_serial_flags = false;
    held.rs485_set.store(false);
#endif
    held.listed.store(true);
    return &held;
  }
  return nullptr;
}

// Whether the descriptor may be closed: not while the signal handler may
// be reading its record (the program is ending then anyway).
bool unlist(HeldPort* held) {
  if (held == nullptr || held->claimed.load() == false) return true;
  held->listed.store(false);
  if (ending.load()) return false;
  held->claimed.store(false);
  return true;
}

// A port the user was refused: who may use it.
PortError refused(int error, const std::string& device) {
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) return PortError(error);
  std::array<char, 4096> buffer{};
  std::string group_name;
  group group_entry{};
  group* group_found = nullptr;
  if (getgrgid_r(status.st_gid, &group_entry, buffer.data(), buffer.size(), &group_found) == 0 && group_found) {
    group_name = group_found->gr_name;
  }
  std::string owner_name;
  passwd owner_entry{};
  passwd* owner_found = nullptr;
  if (getpwuid_r(status.st_uid, &owner_entry, buffer.data(), buffer.size(), &owner_found) == 0 && owner_found) {
    owner_name = owner_found->pw_name;
  }
  const PortAccess access = who_may_use(status.st_mode, owner_name, group_name);
  return PortError(error, access.group, access.user);
}

struct NamedSpeed {
  int baud;
  speed_t code;
};

// The speeds termios has a name for on this system; any other is set by its
// number (other_speed.h).
constexpr NamedSpeed named_speeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

std::optional<speed_t> speed_of(int baud) {
  for (const NamedSpeed& speed : named_speeds) {
    if (speed.baud == baud) return speed.code;
  }
  return std::nullopt;
}

// `checking`: a character with a parity or framing error reads as a zero
// byte (see SerialPort::check_characters); otherwise the port checks as it
// was found.
termios line_settings(termios settings, const LineSettings& line, bool checking) {
  cfmakeraw(&settings);
  if (checking) {
    settings.c_iflag |= INPCK;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | PARMRK);
  }
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (line.data_bits) {
    case 7: settings.c_cflag |= CS7; break;
    case 8: settings.c_cflag |= CS8; break;
    default: throw PortError(EINVAL);
  }
  if (line.parity != Parity::none) settings.c_cflag |= PARENB;
  if (line.parity == Parity::odd) settings.c_cflag |= PARODD;
  if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
  else if (line.stop_bits != 1) throw PortError(EINVAL);
  // With O_NONBLOCK, a read with nothing waiting then fails with EAGAIN, and
  // only a port that was hung up reads as end of file.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  // A speed without a name keeps the port's for now; set() sets it by its
  // number.
  if (const auto speed = speed_of(line.baud)) {
    cfsetispeed(&settings, *speed);
    cfsetospeed(&settings, *speed);
  } else if (line.baud <= 0) {
    throw PortError(EINVAL);
  }
  return settings;
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(const std::string& device, const LineSettings& line) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      throw error == EACCES || error == EPERM ? refused(error, device) : PortError(error);
    }
    // A program that closed its standard streams must not have them point at
    // the bus: the port gets a descriptor above 2.
    if (fd_ < 3) {
      const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      const int error = errno;
      ::close(fd_);
      fd_ = moved;
      if (fd_ < 0) throw PortError(error);
    }
    if (HeldPort* listed = list(fd_)) {
      held_ = listed;
    } else {
      unlisted_.fd = fd_;
      held_ = &unlisted_;
    }
    try {
      // Something that is not a terminal is named so before any lock is
      // taken: a lock on it (two programs opening /dev/null at once) would
      // otherwise call it busy. The settings kept are read once it is ours.
      if (termios terminal{}; tcgetattr(fd_, &terminal) != 0) throw PortError(errno);
      take_port();
      if (tcgetattr(fd_, &held_->settings) != 0) throw PortError(errno);
      (void)save_line(fd_, held_->line);
      const termios wanted = line_settings(held_->settings, line, false);
      line_ = line;
#ifdef __linux__
      held_->has_serial_flags = ioctl(fd_, TIOCGSERIAL, &held_->serial) == 0;
#endif
      held_->configured.store(true);
      set(wanted, line.baud);
      if (line.rs485) use_rs485();
#ifdef __linux__
      // Low latency: USB adapters (FTDI's latency timer) then deliver each
      // byte within a millisecond instead of sixteen. A driver that refuses is
      // still fine.
      if (held_->has_serial_flags) {
        serial_struct serial = held_->serial;
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd_, TIOCSSERIAL, &serial);
      }
#endif
    } catch (...) {
      release();
      throw;
    }
  }

  ~PosixSerialPort() override { release(); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  void write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != EAGAIN) throw PortError(errno);
      // The driver's buffer is full: a few bytes of a request never fill a
      // working port for long.
      pollfd wait{fd_, POLLOUT, 0};
      if (poll(&wait, 1, 1000) == 0) throw PortError(EIO);
    }
  }

  void apply(const LineSettings& line) override {
    // From the settings found, as when the port was opened: what boardscan
    // does not set stays as the port had it.
    const termios wanted = line_settings(held_->settings, line, checking_);
    termios previous{};
    if (tcgetattr(fd_, &previous) != 0) throw PortError(errno);
    SavedLine previous_line;
    (void)save_line(fd_, previous_line);
    try {
      set(wanted, line.baud);
    } catch (const PortError&) {
      (void)tcsetattr(fd_, TCSANOW, &previous);
      restore_line(fd_, previous_line);
      throw;
    }
    line_ = line;
  }

  void check_characters(bool on) override {
    if (on == checking_) return;
    checking_ = on;
    try {
      set(line_settings(held_->settings, line_, checking_), line_.baud);
    } catch (const PortError&) {
      checking_ = !on;
      throw;
    }
  }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    for (bool hung_up = false;;) {
      // The clock first: nothing read says the line was quiet at the deadline
      // only when the look began after it (held up between the read and the
      // clock, the program would claim a silence it never saw).
      const auto now = Clock::now();
      const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
      if (count > 0) return static_cast<std::size_t>(count);
      // A tty that was hung up (the adapter unplugged) reads as end of file.
      if (count == 0 || (errno == EAGAIN && hung_up)) throw PortError(ENODEV);
      if (errno != EAGAIN && errno != EINTR) throw PortError(errno);
      if (now >= deadline) return 0;
      pollfd wait{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
#ifdef __linux__
      const timespec timeout{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      const int ready = ppoll(&wait, 1, &timeout, nullptr);
#else
      const int ready = poll(&wait, 1, static_cast<int>((left.count() + 999999) / 1000000));
#endif
      if (ready < 0 && errno != EINTR) throw PortError(errno);
      hung_up = ready > 0 && (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
  }

 private:
  // Two locks, as serial programs on POSIX systems take them: an advisory
  // lock that other programs check (and that holds for root too), and
  // TIOCEXCL, which makes the kernel refuse further opens by ordinary users.
  // A port that another program holds either way is refused before anything
  // about it is changed. A device that refuses TIOCEXCL is still usable.
  // Unlocking a lock that another program holds is a no-op, clearing another
  // program's exclusive mode is not: the flag goes up only once the port is
  // found free.
  void take_port() {
    held_->locked.store(true);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) throw PortError(errno == EWOULDBLOCK ? EBUSY : errno);
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) throw PortError(EBUSY);  // root got past it
#endif
    held_->exclusive.store(true);
    (void)ioctl(fd_, TIOCEXCL);
  }

  // tcsetattr succeeds when any one setting took: a driver that kept
  // another speed or framing (a pseudo-terminal drops parity) is found out
  // here, with EINVAL. A speed termios has no name for is set by its number
  // afterwards, and checked there.
  void set(const termios& wanted, int baud) {
    if (tcsetattr(fd_, TCSANOW, &wanted) != 0) throw PortError(errno);
    const bool named = speed_of(baud).has_value();
    if (!named) {
      if (const int error = set_other_speed(fd_, baud); error != 0) throw PortError(error);
    }
    termios taken{};
    const tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
    if (tcgetattr(fd_, &taken) != 0 || (taken.c_cflag & framing) != (wanted.c_cflag & framing) ||
        (named && cfgetospeed(&taken) != cfgetospeed(&wanted))) {
      throw PortError(EINVAL);
    }
  }

  // The driver's RS485 mode: RTS turns the transceiver to send while the
  // request goes out and back to receive after it, with the delays the
  // driver has. A port without it (ENOTTY, or EINVAL from a driver that
  // knows the call but not the mode) is refused with EOPNOTSUPP before
  // anything is sent. The settings found are recorded before they change.
  void use_rs485() {
#ifdef __linux__
    const auto refusal = [](int error) { return error == ENOTTY || error == EINVAL ? EOPNOTSUPP : error; };
    if (ioctl(fd_, TIOCGRS485, &held_->rs485) != 0) throw PortError(refusal(errno));
    serial_rs485 wanted = held_->rs485;
    wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    wanted.flags &= ~static_cast<decltype(wanted.flags)>(SER_RS485_RTS_AFTER_SEND);
    held_->rs485_set.store(true);
    if (ioctl(fd_, TIOCSRS485, &wanted) != 0) throw PortError(refusal(errno));
#else
    throw PortError(EOPNOTSUPP);
#endif
  }

  // Undone before the port leaves the list, and the list left before the
  // descriptor is closed: a signal at any point finds the port as it is.
  void release() {
    if (fd_ < 0) return;
    undo(*held_);
    if (!unlist(held_ == &unlisted_ ? nullptr : held_)) return;
    ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  HeldPort* held_ = nullptr;  // a record of the list, or unlisted_
  HeldPort unlisted_;
  LineSettings line_;      // the settings in force
  bool checking_ = false;  // see check_characters
};

}  // namespace

std::unique_ptr<SerialPort> open_local_serial_port(const std::string& device, const LineSettings& settings) {
  return std::make_unique<PosixSerialPort>(device, settings);
}

void restore_ports_on_signals() { guard_against_signals(); }

}  // namespace boardscan
