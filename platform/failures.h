#pragma once
// The two failure classes that travel through boardscan. Everything that goes
// wrong on the bus, the port or the console is one of these; nothing else is
// thrown on purpose.

#include <stdexcept>
#include <string>

namespace boardscan {

// A port that cannot be opened, a node that does not answer in time, or any
// other input or output failure. The scan reports it per address and goes on.
class CommunicationFailure : public std::runtime_error {
 public:
  explicit CommunicationFailure(const std::string& description) : std::runtime_error(description) {}
};

// A value that cannot be used: a typed line that is not a port number, or a
// request that the Modbus master refuses to send. It ends the program's work.
class InvalidValueFailure : public std::runtime_error {
 public:
  explicit InvalidValueFailure(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace boardscan
