#include <windows.h>

#include <cerrno>
#include <cstring>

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
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
  return settings;
}

constexpr DWORD write_timeout_ms = 1000;

class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(const std::string& device, const LineSettings& line) {
    // Share mode 0: Windows opens a port for one program at a time, so a
    // port in use is refused here, before anything about it is changed.
    handle_ = CreateFileA(native_name(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail(true);
    try {
      saved_.DCBlength = sizeof saved_;
      if (!GetCommState(handle_, &saved_) || !GetCommTimeouts(handle_, &saved_timeouts_)) fail(true);
      const DCB wanted = line_settings(saved_, line);
      configured_ = true;
      if (!SetCommState(handle_, const_cast<DCB*>(&wanted))) fail(true);
    } catch (...) {
      release();
      throw;
    }
  }

  ~WindowsSerialPort() override { release(); }
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  void write(std::span<const std::uint8_t> bytes) override {
    if (!timeouts_set_) set_timeouts({MAXDWORD, 0, 0, 0, write_timeout_ms});
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) fail();
      if (written == 0) throw PortError(EIO);
      bytes = bytes.subspan(written);
    }
  }

  std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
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
    DWORD count = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) fail();
    return count;
  }

 private:
  void set_timeouts(COMMTIMEOUTS timeouts) {
    if (timeouts_set_ && std::memcmp(&timeouts, &current_timeouts_, sizeof timeouts) == 0) return;
    if (!SetCommTimeouts(handle_, &timeouts)) fail();
    current_timeouts_ = timeouts;
    timeouts_set_ = true;
  }

  void release() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (configured_) {
      SetCommState(handle_, &saved_);
      SetCommTimeouts(handle_, &saved_timeouts_);
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB saved_{};
  COMMTIMEOUTS saved_timeouts_{};
  COMMTIMEOUTS current_timeouts_{};
  bool timeouts_set_ = false;
  bool configured_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_port(const std::string& device, const LineSettings& settings) {
  return std::make_unique<WindowsSerialPort>(device, settings);
}

// A console window closed or Ctrl+C ends the process, and Windows releases
// its handles; nothing is put back by hand.
void restore_ports_on_signals() {}

}  // namespace boardscan
