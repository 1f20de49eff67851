/*
 * Turns an errno value and the event it belongs to into one sentence. describe_port first looks at
 * the device name: a network address goes to network_text, which takes its reason from
 * network_reason, and any other name gets its reason from system_reason. network_reason words the
 * codes that mean something else over a connection and hands the rest to system_reason. The
 * functions keep no state.
 */
#include "serial/port_failure_text.h"

#include <cerrno>
#include <system_error>

#include "serial/network_address.h"

namespace boardscan {

std::string system_reason(int error_number, const std::string& owner_group, const std::string& owner_user) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EACCES:
    case EPERM:
      // A group wins when both names are given. With neither, the text can only ask whether the
      // user has the right.
      if (owner_group.empty() && !owner_user.empty()) {
        return "permission denied: only the user '" + owner_user + "' may use it";
      }
      if (owner_group.empty()) return "permission denied (is the user allowed to use serial ports?)";
      return "permission denied: only members of the group '" + owner_group +
             "' may use it (join the group, then log in again for it to count)";
    case EBUSY: return "in use by another program";
    case EIO: return "input/output error (adapter unplugged?)";
    case ENOTTY: return "not a serial port";
    case EISDIR: return "a directory, not a serial port";
    case EINVAL: return "the port cannot take these line settings";
    case EOPNOTSUPP: return "the port has no RS485 mode (its driver cannot turn the transceiver by RTS)";
    case ECONNRESET: return "the port was closed (adapter unplugged?)";
    // Codes without a text of their own get the standard library's message for that errno value.
    default: return std::generic_category().message(error_number);
  }
}

std::string network_reason(int error_number, bool modbus_tcp) {
  switch (error_number) {
    case ENOENT: return "no such host";
    case ECONNREFUSED: return "connection refused: nothing listens at that port";
    case ETIMEDOUT: return "the host did not answer in time";
    case ETIME: return "the device server did not answer the line settings in time (does it speak RFC 2217?)";
    case EHOSTUNREACH: return "the host cannot be reached";
    case ENETUNREACH: return "the network cannot be reached";
    case ECONNRESET: return "the other end closed the connection";
    // The same code has two meanings: a gateway's replies were not Modbus TCP, or a device server
    // did not negotiate the line settings.
    case EPROTO:
      return modbus_tcp ? "the other end does not speak Modbus TCP"
                        : "the device server does not take line settings (it does not speak RFC 2217)";
    case ENOTTY: return "not a serial line";
    case EOPNOTSUPP:
      return modbus_tcp ? "a Modbus TCP gateway sets its own line"
                        : "the device server sets its own line: this cannot be changed from here";
    // No owner names are passed on, so EACCES ends here as the general permission question.
    default: return system_reason(error_number);
  }
}

namespace {

// A line behind a device server: the texts name the host.
std::string network_text(const PortTrouble& port, const NetworkAddress& address) {
  // A port behind a device server is never worded as a Modbus TCP gateway, hence false.
  const std::string reason = network_reason(port.error_number, false);
  switch (port.event) {
    // The settings themselves are the reason here, so the error number is left out.
    case PortTrouble::Event::settings_refused:
      return "cannot open " + port.device + ": the port cannot take " + line_text(port.settings);
    case PortTrouble::Event::failed: return "device server " + host_and_port(address.where()) + " failed: " + reason;
    // Both events share the last return, which gives the device name as the user wrote it.
    case PortTrouble::Event::no_device:
    case PortTrouble::Event::open_refused: break;
  }
  return "cannot open " + port.device + ": " + reason;
}

}  // namespace

std::string describe_port(const PortTrouble& port) {
  if (const auto address = network_address(port.device)) return network_text(port, *address);
  switch (port.event) {
    case PortTrouble::Event::no_device: return "cannot open the port: no device name given";
    case PortTrouble::Event::settings_refused:
      return "cannot open " + port.device + ": the port cannot take " + line_text(port.settings);
    case PortTrouble::Event::failed:
      // While the port is in use these codes mean that a device which was there has gone;
      // system_reason would say "no such device", as for a mistyped name.
      switch (port.error_number) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return "serial port failed: the adapter is gone (unplugged?)";
        default: return "serial port failed: " + system_reason(port.error_number);
      }
    case PortTrouble::Event::open_refused: break;
  }
  // Only a refused opening gets here, the one event for which the owner's names matter.
  return "cannot open " + port.device + ": " + system_reason(port.error_number, port.owner_group, port.owner_user);
}

}  // namespace boardscan
