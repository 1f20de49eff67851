#pragma once
// A serial port opened for the Modbus master: held for this program alone,
// set to the line settings, and put back as it was found when closed. One
// implementation per operating system.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <boardscan/line_settings.h>

namespace boardscan {

// Why a port could not be opened or stopped working, as an errno value
// (Windows errors are translated), and for a port the user may not open, who
// may: the group whose members may read and write it, or else the one user
// who may (port_access.h).
class PortError : public std::runtime_error {
 public:
  explicit PortError(int error_number, std::string owner_group = {}, std::string owner_user = {})
      : std::runtime_error("serial port error " + std::to_string(error_number)),
        error_number_(error_number),
        owner_group_(std::move(owner_group)),
        owner_user_(std::move(owner_user)) {}
  int error_number() const { return error_number_; }
  const std::string& owner_group() const { return owner_group_; }
  const std::string& owner_user() const { return owner_user_; }

 private:
  int error_number_;
  std::string owner_group_;
  std::string owner_user_;
};

class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SerialPort() = default;
  // Sends all of `bytes`. Throws PortError.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Waits until bytes arrive or `deadline` passes and returns how many were
  // read (0: none by the deadline). A deadline in the past takes only what
  // is waiting. 0 is returned only after a look at the port, begun at or
  // after `deadline`, found nothing: the link takes it as proof that the
  // line was quiet until then, so a look that found nothing earlier, and a
  // program held up before it checked the clock, must not end the read.
  // Throws PortError.
  virtual std::size_t read(std::span<std::uint8_t> buffer, Clock::time_point deadline) = 0;
  // Sets the open port to `settings`. A port that cannot take them is set
  // back as it was and throws PortError(EINVAL); the settings found when it
  // was opened are put back on close as before. Throws PortError.
  virtual void apply(const LineSettings& settings) = 0;
  // How long the way to the line and back takes beyond the line itself:
  // zero for a port of this computer, about one network round trip for a
  // line behind a device server, whose answers come that much later than
  // the line carried them.
  virtual Clock::duration round_trip() const { return Clock::duration::zero(); }
  // While on, every character is checked for parity and framing, and one
  // with an error reads as a zero byte, which breaks its frame: listening
  // then tells a port at no parity from an even-parity line, whose frames it
  // would otherwise read whole (the parity bit taken for a stop bit). Off,
  // the port checks as it was found: some USB adapters' drivers lose or
  // misplace bytes with the check on, which a scan need not risk. Ports
  // that cannot check ignore it. Throws PortError.
  virtual void check_characters(bool) {}
};

// What a program can change about the line of the port named `device`, from
// its name alone: a device of this computer, and any name that is no port
// at all (opening it fails), everything; a line behind an RFC 2217 device
// server its settings; a raw device server's neither.
struct LineControl {
  bool settings = true;  // baud rate, parity and stop bits
  bool rs485 = true;     // the driver's RS485 mode
  // Where what cannot be changed from here is set, as the texts name it:
  // "the device server 10.0.0.5:4001".
  std::string set_on;
};
LineControl line_control(const std::string& device);

// Opens `device` and sets it to `settings`. The port is locked against other
// programs before anything about it is changed: a port in use is left as it
// is, with PortError(EBUSY). A network form of the name (network_address.h:
// tcp://, rfc2217://) connects to the device server instead. Throws
// PortError.
std::unique_ptr<SerialPort> open_serial_port(const std::string& device, const LineSettings& settings);

// A device of this computer only (serial_port_<os>.cpp).
std::unique_ptr<SerialPort> open_local_serial_port(const std::string& device, const LineSettings& settings);

}  // namespace boardscan
