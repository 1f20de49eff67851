#pragma once
// What went wrong with a serial port, of this computer or behind a device
// server, and its plain description, the same on every operating system:
// what the system said, in words that say what can be checked.

#include <string>

#include <boardscan/line_settings.h>

namespace boardscan {

// What happened to the serial port.
struct PortTrouble {
  enum class Event {
    no_device,         // no device name was given
    open_refused,      // it could not be opened (error_number says why)
    settings_refused,  // it cannot take `settings`
    failed,            // it failed while in use (error_number says how)
  };
  Event event = Event::open_refused;
  std::string device;
  int error_number = 0;
  // For a port that was refused: the group whose members may use it, or
  // else the one user who may (both empty when unknown).
  std::string owner_group;
  std::string owner_user;
  LineSettings settings;
};

// The sentence on screen, in the JSON report and in the trace: "cannot open
// /dev/ttyUSB0: ...", "device server 10.0.0.5:4001 failed: ...".
std::string describe_port(const PortTrouble& trouble);

// Why a port could not be opened or failed; for a port that was refused,
// `owner_group` names the group whose members may use it, or else
// `owner_user` the one user who may (both empty when unknown).
std::string system_reason(int error_number, const std::string& owner_group = {}, const std::string& owner_user = {});

// Why a connection to a device server or gateway could not be made or
// failed; `modbus_tcp` for a gateway, whose replies are Modbus TCP.
std::string network_reason(int error_number, bool modbus_tcp);

}  // namespace boardscan
