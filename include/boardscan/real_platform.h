#pragma once
// The real facilities: ANSI colours on standard output, standard input, the
// system's serial ports, the Modbus RTU master and a sleeping pause. One
// thread's at a time, like every Platform (platform.h); each thread that
// scans makes its own.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boardscan/colour_console.h>
#include <boardscan/exchange_record.h>
#include <boardscan/library.h>
#include <boardscan/line_settings.h>
#include <boardscan/modbus_master.h>
#include <boardscan/platform.h>

namespace boardscan {

class BOARDSCAN_API RealPlatform {
 public:
  // The master drives the line with `settings`. Standard output gets colour
  // codes as `colours` decides, or without it as set_up_colours was last
  // told (colour_console.h). Nothing is opened until an operation needs it.
  explicit RealPlatform(LineSettings settings = {}, std::optional<ColourChoice> colours = std::nullopt);
  ~RealPlatform();
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  Platform& platform();

  // Hands `observer` every exchange of the platform's Modbus master once it
  // is over, with what was on the line (exchange_record.h), e.g. to write a
  // trace with exchange_text. Called on the thread that scans, before the
  // read returns; an empty function ends it. One observer at a time. A port
  // whose exchanges cannot be shown (port_abilities: not `traces`, a Modbus
  // TCP gateway) is then refused: opening a node on it throws
  // InvalidValueFailure.
  void observe_exchanges(std::function<void(const ExchangeRecord&)> observer);

  // Hands `observer` the frames heard while the master only listens
  // (ModbusMaster::listen, listen_to_bus) as they are placed, e.g. to write
  // a capture. Called on the thread that listens; an empty function ends it.
  void observe_listening(std::function<void(const HeardFrames&)> observer);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// What RealPlatform's master can do through the port named `port`, from the
// form of the name alone (nothing is opened): a device of this computer
// everything; a raw device server (tcp://) frames and traces its line but
// neither sets its settings nor listens to it nor switches RS485 mode; an
// RFC 2217 device server (rfc2217://) all but RS485 mode; a Modbus TCP
// gateway (modbus-tcp://) only reads. The master refuses the rest with an
// InvalidValueFailure, or, for LineSettings::rs485, a PortFailure when it
// opens the port.
BOARDSCAN_API PortAbilities port_abilities(const std::string& port);

// The mistake in a port name that has the form of a URL ("scheme://...") but
// is none the real master can use, in words that end a sentence such as
// "--port 'x://y': ...", a long name cut; none for any other name (a device
// name, whether or not such a device exists).
BOARDSCAN_API std::optional<std::string> port_name_mistake(const std::string& port);

// The host and TCP port that a port name on the network reaches, as
// "HOST:PORT" with the host in lower case ("[::1]:502"), whatever its form
// (tcp://, rfc2217://, modbus-tcp:// with its port 502 unless named): two
// names with the same endpoint are the same port. None for a device of this
// computer and for a name with a mistake.
BOARDSCAN_API std::optional<std::string> port_endpoint(const std::string& port);

// Has a signal that ends the program (SIGINT, SIGQUIT, SIGTERM, SIGHUP,
// SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ) put every serial port
// that the real Modbus master holds open back as it was found, released for
// other programs, before the signal ends the program as it would have
// otherwise. Only signals whose action is still the default get a handler; a
// program's own handler, or an ignored signal, stays as it is. On Windows a
// console control handler does the same for Ctrl+C, Ctrl+Break and closing
// the console: it puts the ports' settings and time-outs back, then leaves
// the event to the handlers before it (in the end the system's, which ends
// the program); a handler the program installs later runs first and still
// decides what the event does. Without this call boardscan touches no signal
// or console event: a program that has its own way of ending closes its
// RealPlatform, which puts the port back.
// Process-wide: call it once, early, before other threads start; later calls
// do nothing. boardscan itself makes it. It keeps track of this many ports
// open at once; a port opened while as many others are open works, but a
// signal does not put it back.
BOARDSCAN_API void restore_ports_on_signals();
inline constexpr std::size_t ports_restored_on_signals = 16;

}  // namespace boardscan
