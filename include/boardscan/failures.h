#pragma once
// The two failure classes that travel through boardscan. Everything that goes
// wrong on the bus, the port or the keyboard is one of these; besides them
// only output that cannot be written is thrown on purpose.

#include <set>
#include <stdexcept>
#include <string>

#include <boardscan/library.h>

namespace boardscan {

// Why an address stayed silent, as a script can tell it apart:
// - no_answer: nothing from the asked node within the time-out
// - exception: the node refused the request (an exception answer)
// - garbled: an answer whose CRC does not hold
// - broke_off: an answer that stopped mid-frame
// - wrong_count: an answer holding another number of registers than asked
// - late_answer: the node answered, but after the time-out
// - other_traffic: no answer, but another master or other nodes were heard
// A late answer of another node heard while an address was asked is that
// node's: the address asked keeps the kind of what it did itself.
// - port: the serial port could not be opened, or failed while in use
// - unknown: a failure its master did not classify (the default for a
//   Modbus master other than boardscan's own)
enum class FailureKind {
  unknown,
  no_answer,
  exception,
  garbled,
  broke_off,
  wrong_count,
  late_answer,
  other_traffic,
  port,
};

// A port that cannot be opened, a node that does not answer in time, or any
// other input or output failure. The scan reports it per address and goes on.
class BOARDSCAN_API CommunicationFailure : public std::runtime_error {
 public:
  explicit CommunicationFailure(const std::string& description, FailureKind kind = FailureKind::unknown,
                                std::set<int> late_answers_heard = {})
      : std::runtime_error(description), kind_(kind), late_answers_heard_(std::move(late_answers_heard)) {}
  FailureKind kind() const { return kind_; }
  // The addresses whose answers were heard after their time-out while this
  // one was asked (its own among them when it answered late).
  const std::set<int>& late_answers_heard() const { return late_answers_heard_; }

 private:
  FailureKind kind_;
  std::set<int> late_answers_heard_;
};

// A communication failure of the port itself: it cannot be opened, or it
// failed while in use (an adapter unplugged). The scan reports it per
// address like any other; a program that named its port can tell from it
// that the bus was never heard.
class BOARDSCAN_API PortFailure : public CommunicationFailure {
 public:
  explicit PortFailure(const std::string& description) : CommunicationFailure(description, FailureKind::port) {}
};

// A value that cannot be used: a typed line that is not a port number, or a
// request that the Modbus master refuses to send. It ends the program's work.
class BOARDSCAN_API InvalidValueFailure : public std::runtime_error {
 public:
  explicit InvalidValueFailure(const std::string& description) : std::runtime_error(description) {}
};

// Standard output that cannot be written: a full disk, a closed pipe. It is
// not one of the two classes above: neither the scan nor the entry catches
// it, so it ends the work at once; the program's main says why on standard
// error (nothing for a closed pipe, whose reader has gone) and exits non-zero.
class BOARDSCAN_API OutputFailure : public std::runtime_error {
 public:
  OutputFailure(const std::string& description, bool closed_pipe)
      : std::runtime_error(description), closed_pipe_(closed_pipe) {}
  bool closed_pipe() const { return closed_pipe_; }

 private:
  bool closed_pipe_;
};

}  // namespace boardscan
