#include <boardscan/platform/serial/serial_port.h>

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

#include <boardscan/platform/serial/port_access.h>

namespace boardscan {

namespace {

// What a port looked like before boardscan set it, so that it can be put
// back on close and also when a signal ends the program mid-scan.
struct SavedPort {
  int fd = -1;
  termios settings{};
#ifdef __linux__
  bool has_serial_flags = false;
  serial_struct serial{};
#endif
};

void put_back(const SavedPort& saved) {
  (void)tcsetattr(saved.fd, TCSANOW, &saved.settings);
#ifdef __linux__
  if (saved.has_serial_flags) {
    serial_struct serial = saved.serial;
    (void)ioctl(saved.fd, TIOCSSERIAL, &serial);
  }
#endif
}

// The ports open right now, for the signal handler. This is process-wide by
// nature: a signal ends the whole process. A slot is written while its state
// is `filling` and read by the handler only when it is `open`.
enum SlotState : int { free_slot, filling, open_slot };
struct Slot {
  std::atomic<int> state{free_slot};
  SavedPort saved;
};
constexpr std::size_t slot_count = 16;
std::array<Slot, slot_count> open_ports;  // NOLINT: read by the signal handler

extern "C" void put_back_ports_and_end(int signal_number) {
  for (Slot& slot : open_ports) {
    if (slot.state.load() == open_slot) put_back(slot.saved);
  }
  // The handler was reset to the default when it was called: the signal,
  // raised again, ends the program as it would have without boardscan.
  (void)raise(signal_number);
}

// Installed once, and only for signals whose default action (ending the
// program) is in force: a caller's own handler or SIG_IGN stays as it is.
void guard_against_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction guard {};
      guard.sa_handler = put_back_ports_and_end;
      sigemptyset(&guard.sa_mask);
      guard.sa_flags = SA_RESETHAND;
      (void)sigaction(signal_number, &guard, nullptr);
    }
  });
}

Slot* remember(const SavedPort& saved) {
  for (Slot& slot : open_ports) {
    int expected = free_slot;
    if (slot.state.compare_exchange_strong(expected, filling)) {
      slot.saved = saved;
      slot.state.store(open_slot);
      return &slot;
    }
  }
  return nullptr;  // more ports open than slots: only a signal mid-scan would leave this one set
}

void forget(Slot* slot) {
  if (slot != nullptr) slot->state.store(free_slot);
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

speed_t speed_of(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: throw PortError(EINVAL);
  }
}

termios line_settings(termios settings, const LineSettings& line) {
  cfmakeraw(&settings);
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
  const speed_t speed = speed_of(line.baud);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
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
    try {
      take_port();
      saved_.fd = fd_;
      if (tcgetattr(fd_, &saved_.settings) != 0) throw PortError(errno);
      const termios wanted = line_settings(saved_.settings, line);
#ifdef __linux__
      saved_.has_serial_flags = ioctl(fd_, TIOCGSERIAL, &saved_.serial) == 0;
#endif
      guard_against_signals();
      slot_ = remember(saved_);
      configured_ = true;
      if (tcsetattr(fd_, TCSANOW, &wanted) != 0) throw PortError(errno);
      // tcsetattr succeeds when any one setting took: a driver that kept
      // another speed or framing is found out here.
      termios taken{};
      const tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
      if (tcgetattr(fd_, &taken) != 0 || (taken.c_cflag & framing) != (wanted.c_cflag & framing) ||
          cfgetospeed(&taken) != cfgetospeed(&wanted)) {
        throw PortError(EINVAL);
      }
#ifdef __linux__
      // Low latency: USB adapters (FTDI's latency timer) then deliver each
      // byte within a millisecond instead of sixteen. A driver that refuses is
      // still fine.
      if (saved_.has_serial_flags) {
        serial_struct serial = saved_.serial;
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

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    for (bool hung_up = false;;) {
      const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
      if (count > 0) return static_cast<std::size_t>(count);
      // A tty that was hung up (the adapter unplugged) reads as end of file.
      if (count == 0 || (errno == EAGAIN && hung_up)) throw PortError(ENODEV);
      if (errno != EAGAIN && errno != EINTR) throw PortError(errno);
      const auto now = Clock::now();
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
  void take_port() {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) throw PortError(errno == EWOULDBLOCK ? EBUSY : errno);
    locked_ = true;
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) throw PortError(EBUSY);  // root got past it
#endif
    exclusive_ = ioctl(fd_, TIOCEXCL) == 0;
  }

  void release() {
    if (fd_ < 0) return;
    if (configured_) put_back(saved_);
    forget(slot_);
    if (exclusive_) (void)ioctl(fd_, TIOCNXCL);
    if (locked_) (void)flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  SavedPort saved_;
  Slot* slot_ = nullptr;
  bool locked_ = false;
  bool exclusive_ = false;
  bool configured_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& device, const LineSettings& settings) {
  return std::make_unique<PosixSerialPort>(device, settings);
}

}  // namespace boardscan
