#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "serial/network_connection.h"
#include "serial/serial_port.h"

#include <boardscan/real_platform.h>

namespace boardscan {

namespace {

// `opening`: the same error means another thing when a port is opened and
// when an open port is used.
int errno_of(DWORD error, bool opening) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
      // How Windows says another program has the port; on a port that was
      // open, how it says the adapter went away.
      return opening ? EBUSY : ENODEV;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED: return ENODEV;  // the adapter was unplugged
    default: return EIO;
  }
}

[[noreturn]] void fail(bool opening = false) { throw PortError(errno_of(GetLastError(), opening)); }

// COM10 and above open only through the device namespace; the form works for
// COM1 to COM9 as well.
std::string native_name(const std::string& device) {
  if (device.size() > 3 && _strnicmp(device.c_str(), "COM", 3) == 0) return "\\\\.\\" + device;
  return device;
}

DCB line_settings(DCB settings, const LineSettings& line) {
  if ((line.data_bits != 7 && line.data_bits != 8) || (line.stop_bits != 1 && line.stop_bits != 2) || line.baud <= 0) {
    throw PortError(EINVAL);
  }
  settings.BaudRate = static_cast<DWORD>(line.baud);
  settings.ByteSize = static_cast<BYTE>(line.data_bits);
  settings.Parity = line.parity == Parity::none ? NOPARITY : line.parity == Parity::even ? EVENPARITY : ODDPARITY;
  settings.StopBits = line.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = line.parity != Parity::none;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDsrSensitivity = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  // RS485: the driver raises RTS while it sends, turning the transceiver.
  settings.fRtsControl = line.rs485 ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
  return settings;
}

constexpr DWORD write_timeout_ms = 1000;

// How a port was before boardscan set it.
struct HeldPort {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB settings{};
  COMMTIMEOUTS timeouts{};
};

void put_back(HeldPort& held) {
  SetCommState(held.handle, &held.settings);
  SetCommTimeouts(held.handle, &held.timeouts);
}

// The ports open right now, for the console control handler, so that Ctrl+C,
// Ctrl+Break and closing the console leave them as they were found. This is
// process-wide by nature: those events end the whole process. Windows runs
// the handler on a thread of its own, so every use of a listed port holds
// `ports_lock`, as does the handler: it never meets a port half set up or
// half closed, and once it has begun (`ending`) no use of a port changes its
// settings again. Reads and writes, each on its own port, share the lock, so
// that several buses scanned at once on threads of their own do not wait
// for one another; opening, setting, closing and the handler hold it alone.
// A read under way would keep the handler waiting until its time-out: the
// handler cuts it short.
constexpr std::size_t slot_count = ports_restored_on_signals;
SRWLOCK ports_lock = SRWLOCK_INIT;
std::array<HeldPort*, slot_count> open_ports{};                // under ports_lock
std::array<std::atomic<DWORD>, slot_count> reading_threads{};  // 0: no read under way
std::atomic<bool> ending{false};

class PortsLock {
 public:
  enum Use { alone, shared };
  explicit PortsLock(Use use = alone) : use_(use) {
    if (use_ == shared) {
      AcquireSRWLockShared(&ports_lock);
    } else {
      AcquireSRWLockExclusive(&ports_lock);
    }
  }
  ~PortsLock() {
    if (use_ == shared) {
      ReleaseSRWLockShared(&ports_lock);
    } else {
      ReleaseSRWLockExclusive(&ports_lock);
    }
  }
  PortsLock(const PortsLock&) = delete;
  PortsLock& operator=(const PortsLock&) = delete;

 private:
  Use use_;
};

BOOL WINAPI put_back_ports(DWORD) {
  ending.store(true);
  for (const std::atomic<DWORD>& reader : reading_threads) {
    const DWORD thread_id = reader.load();
    if (thread_id == 0) continue;
    if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, thread_id)) {
      CancelSynchronousIo(thread);
      CloseHandle(thread);
    }
  }
  PortsLock lock;
  for (HeldPort* held : open_ports) {
    if (held != nullptr) put_back(*held);
  }
  // And the lines behind device servers (RFC 2217).
  send_parting_bytes();
  // Not handled here: the next handler, in the end the system's, ends the
  // program as it would have without boardscan.
  return FALSE;
}

// Installed once, when the program asks (restore_ports_on_signals). Handlers run newest first,
// so one that a program installs later still decides what the event does.
void guard_against_console_events() {
  static const bool installed = SetConsoleCtrlHandler(put_back_ports, TRUE) != 0;
  (void)installed;
}

// Under ports_lock. -1: more ports open than slots, so this one is not put
// back by the handler.
int list(HeldPort* held) {
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    if (open_ports[slot] == nullptr) {
      open_ports[slot] = held;
      return static_cast<int>(slot);
    }
  }
  return -1;
}

// A use of a port once the program is ending fails: the settings stay as
// they were put back.
void check_not_ending() {
  if (ending.load()) throw PortError(EINTR);
}

class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(const std::string& device, const LineSettings& line) {
    // Share mode 0: Windows opens a port for one program at a time, so a
    // port in use is refused here, before anything about it is changed.
    handle_ = CreateFileA(native_name(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail(true);
    held_.handle = handle_;
    try {
      held_.settings.DCBlength = sizeof held_.settings;
      if (!GetCommState(handle_, &held_.settings) || !GetCommTimeouts(handle_, &held_.timeouts)) fail(true);
      const DCB wanted = line_settings(held_.settings, line);
      PortsLock lock;
      check_not_ending();
      slot_ = list(&held_);
      configured_ = true;
      if (!SetCommState(handle_, const_cast<DCB*>(&wanted))) {
        const DWORD error = GetLastError();
        if (line.rs485) check_rs485(wanted);
        SetLastError(error);
        fail(true);
      }
      if (!took(wanted)) {
        if (line.rs485) check_rs485(wanted);
        throw PortError(EINVAL);
      }
    } catch (...) {
      release();
      throw;
    }
  }

  ~WindowsSerialPort() override { release(); }
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  void write(std::span<const std::uint8_t> bytes) override {
    PortsLock lock(PortsLock::shared);
    check_not_ending();
    if (!timeouts_set_) set_timeouts({MAXDWORD, 0, 0, 0, write_timeout_ms});
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) fail();
      if (written == 0) throw PortError(EIO);
      bytes = bytes.subspan(written);
    }
  }

  void apply(const LineSettings& line) override {
    PortsLock lock;
    check_not_ending();
    DCB previous{};
    previous.DCBlength = sizeof previous;
    if (!GetCommState(handle_, &previous)) fail();
    // From the settings found, as when the port was opened.
    const DCB wanted = line_settings(held_.settings, line);
    if (!SetCommState(handle_, const_cast<DCB*>(&wanted))) {
      const DWORD error = GetLastError();
      SetCommState(handle_, &previous);
      throw PortError(errno_of(error, false));
    }
    if (!took(wanted)) {
      SetCommState(handle_, &previous);
      throw PortError(EINVAL);
    }
  }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
    PortsLock lock(PortsLock::shared);
    check_not_ending();
    const auto now = Clock::now();
    const auto left = deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
    // MAXDWORD for the interval and the multiplier: return as soon as a byte
    // is there, or after the constant; with all zero but the interval,
    // return at once with what is waiting. A write, meanwhile, may take a
    // second: a few bytes of a request never keep a working port that busy.
    if (left == 0) {
      set_timeouts({MAXDWORD, 0, 0, 0, write_timeout_ms});
    } else {
      set_timeouts({MAXDWORD, MAXDWORD, static_cast<DWORD>(left), 0, write_timeout_ms});
    }
    // Listed as reading before `ending` is looked at again: either the
    // handler finds this read and cuts it short, or the read is not begun.
    Reading reading(slot_);
    check_not_ending();
    DWORD count = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      check_not_ending();
      fail();
    }
    return count;
  }

 private:
  class Reading {
   public:
    explicit Reading(int slot) : slot_(slot) {
      if (slot_ >= 0) reading_threads[static_cast<std::size_t>(slot_)].store(GetCurrentThreadId());
    }
    ~Reading() {
      if (slot_ >= 0) reading_threads[static_cast<std::size_t>(slot_)].store(0);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    int slot_;
  };

  // Whether the driver kept the speed and framing it was given: one that
  // cannot take them may keep others without failing.
  // A driver that refused `wanted` with RTS toggling but takes it without
  // has no RS485 mode: EOPNOTSUPP. Returns when toggling was not the cause.
  void check_rs485(const DCB& wanted) {
    DCB plain = wanted;
    plain.fRtsControl = RTS_CONTROL_ENABLE;
    if (SetCommState(handle_, &plain) && took(plain)) throw PortError(EOPNOTSUPP);
  }

  bool took(const DCB& wanted) const {
    DCB taken{};
    taken.DCBlength = sizeof taken;
    return GetCommState(handle_, &taken) && taken.BaudRate == wanted.BaudRate && taken.ByteSize == wanted.ByteSize &&
           taken.Parity == wanted.Parity && taken.StopBits == wanted.StopBits &&
           (wanted.fRtsControl != RTS_CONTROL_TOGGLE || taken.fRtsControl == RTS_CONTROL_TOGGLE);
  }

  void set_timeouts(COMMTIMEOUTS timeouts) {
    if (timeouts_set_ && std::memcmp(&timeouts, &current_timeouts_, sizeof timeouts) == 0) return;
    if (!SetCommTimeouts(handle_, &timeouts)) fail();
    current_timeouts_ = timeouts;
    timeouts_set_ = true;
  }

  // The settings go back even when the handler has put them back already:
  // it may have begun without reaching this port yet.
  void release() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    {
      PortsLock lock;
      if (configured_) put_back(held_);
      if (slot_ >= 0) open_ports[static_cast<std::size_t>(slot_)] = nullptr;
      slot_ = -1;
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HeldPort held_;
  int slot_ = -1;
  COMMTIMEOUTS current_timeouts_{};
  bool timeouts_set_ = false;
  bool configured_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> open_local_serial_port(const std::string& device, const LineSettings& settings) {
  return std::make_unique<WindowsSerialPort>(device, settings);
}

// Ctrl+C, Ctrl+Break or a closed console window ends the process; Windows
// then releases its handles but leaves a port at the settings last given,
// so the console control handler puts them back first.
void restore_ports_on_signals() { guard_against_console_events(); }

}  // namespace boardscan
