/*
 * Turns errno values, silence on the bus and Modbus exception codes into the sentences that tell a
 * user what failed. open_failure and port_failure put their own lead-in before the reason that
 * system_reason picks, while no_answer and exception_answer build theirs from what came back on
 * the line. The functions keep no state and only return text, so raising the failure is up to the
 * caller.
 */
#include "platform/rtu/rtu_failure_text.h"

#include <cerrno>
#include <system_error>

#include "platform/rtu/rtu_master.h"

namespace boardscan {

std::string system_reason(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EACCES:
    case EPERM: return "permission denied (is the user allowed to use serial ports?)";
    case EBUSY: return "in use by another program";
    case EIO: return "input/output error (adapter unplugged?)";
    case ECONNRESET: return "the port was closed (adapter unplugged?)";
    // Other numbers get the standard library's message, whose wording may differ between systems.
    default: return std::generic_category().message(error_number);
  }
}

std::string open_failure(const std::string& device, int error_number) {
  return "cannot open " + device + ": " + system_reason(error_number);
}

std::string port_failure(int error_number) { return "serial port failed: " + system_reason(error_number); }

// A set holds each address once and in ascending order: frames from 7, 3 and 7 end the text with
// "; heard frames from addresses 3, 7 instead".
std::string no_answer(const std::set<int>& other_addresses_heard) {
  std::string text =
      "no answer within " + std::to_string(LineSettings{}.response_timeout.count()) + " ms";
  if (other_addresses_heard.empty()) return text;
  text += other_addresses_heard.size() == 1 ? "; heard frames from address " : "; heard frames from addresses ";
  bool first = true;
  for (int address : other_addresses_heard) {
    if (!first) text += ", ";
    text += std::to_string(address);
    first = false;
  }
  return text + " instead";
}

std::string exception_answer(int exception_code) {
  std::string name;
  switch (exception_code) {
    case 1: name = "illegal function"; break;
    case 2: name = "illegal data address"; break;
    case 3: name = "illegal data value"; break;
    case 4: name = "slave device failure"; break;
    case 5: name = "acknowledge"; break;
    case 6: name = "slave device busy"; break;
    case 8: name = "memory parity error"; break;
    case 10: name = "gateway path unavailable"; break;
    case 11: name = "gateway target device failed to respond"; break;
    // Codes without a name here, such as 7, can still be looked up, because the number is printed
    // too.
    default: name = "unknown exception"; break;
  }
  return "node refused the request: exception " + std::to_string(exception_code) + ", " + name;
}

}  // namespace boardscan
