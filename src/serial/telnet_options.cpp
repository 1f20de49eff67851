/*
 * Builds the Telnet bytes a client sends to a device server and takes apart those it receives.
 * Reader runs each received byte through a state machine whose state outlives a call to feed, so a
 * command may be split between calls at any point. Line data goes to `data`, option verbs go
 * through negotiate, which may add to `answer`, and a finished subnegotiation is decoded into a
 * reply that waits for take_replies. Reader starts out as if opening() had been sent, so the two
 * must name the same options.
 */
#include "serial/telnet_options.h"

namespace boardscan::telnet {

namespace {

// The options boardscan wants on its own side and on the server's.
bool wanted_ours(std::uint8_t option) {
  return option == binary || option == suppress_go_ahead || option == com_port;
}
// com_port is absent: the server is welcome to send DO for it, but its own WILL gets a DONT.
bool wanted_theirs(std::uint8_t option) { return option == binary || option == suppress_go_ahead; }

void add_escaped(Bytes& out, std::uint8_t byte) {
  out.push_back(byte);
  if (byte == iac) out.push_back(iac);
}

}  // namespace

Bytes opening() {
  return {iac, will, com_port, iac, will, binary, iac, do_, binary, iac, will, suppress_go_ahead,
          iac, do_, suppress_go_ahead};
}

Bytes com_port_request(ComPortCommand command, std::uint32_t value) {
  Bytes out = {iac, sb, com_port, static_cast<std::uint8_t>(command)};
  if (command == ComPortCommand::baud) {
    // The speed goes out highest byte first: 115200 is 0x0001C200, sent as 0, 1, 194, 0. A value
    // byte of 255 has to be doubled, or the server would read it as the start of a command.
    for (int shift = 24; shift >= 0; shift -= 8) add_escaped(out, static_cast<std::uint8_t>(value >> shift));
  } else {
    add_escaped(out, static_cast<std::uint8_t>(value));
  }
  out.push_back(iac);
  out.push_back(se);
  return out;
}

Bytes escaped(std::span<const std::uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + 8);
  for (const std::uint8_t byte : data) add_escaped(out, byte);
  return out;
}

Reader::Reader() {
  // An option marked as asked takes the server's agreement as the answer to opening(), so
  // negotiate sends nothing back for it.
  for (const std::uint8_t option : {binary, suppress_go_ahead, com_port}) ours_[option] = Side::asked;
  for (const std::uint8_t option : {binary, suppress_go_ahead}) theirs_[option] = Side::asked;
}

void Reader::feed(std::span<const std::uint8_t> bytes, Bytes& data, Bytes& answer) {
  for (const std::uint8_t byte : bytes) {
    switch (state_) {
      case State::data:
        if (byte == iac) {
          state_ = State::command;
        } else {
          data.push_back(byte);
        }
        break;
      case State::command:
        if (byte == iac) {
          data.push_back(iac);
          state_ = State::data;
        } else if (byte == will || byte == wont || byte == do_ || byte == dont) {
          verb_ = byte;
          state_ = State::option;
        } else if (byte == sb) {
          subnegotiation_.clear();
          subnegotiation_too_long_ = false;
          state_ = State::subnegotiation;
        } else {
          state_ = State::data;  // a command without an option (NOP, go-ahead...): nothing to do
        }
        break;
      case State::option:
        negotiate(verb_, byte, answer);
        state_ = State::data;
        break;
      case State::subnegotiation:
        if (byte == iac) {
          state_ = State::subnegotiation_command;
        } else if (subnegotiation_.size() < longest_subnegotiation) {
          subnegotiation_.push_back(byte);
        } else {
          // Bytes beyond the limit are dropped but still scanned, since the closing IAC SE must be
          // found to get back to the line's data.
          subnegotiation_too_long_ = true;
        }
        break;
      case State::subnegotiation_command:
        if (byte == iac) {
          if (subnegotiation_.size() < longest_subnegotiation) {
            subnegotiation_.push_back(iac);
          } else {
            subnegotiation_too_long_ = true;
          }
          state_ = State::subnegotiation;
        } else if (byte == se) {
          end_subnegotiation();
          state_ = State::data;
        } else {
          // A command inside a subnegotiation ends it unread; the command
          // itself is read as any other.
          state_ = State::command;
          // This goes one level deep only: the state is already `command`, and that case does not
          // call feed.
          feed(std::span(&byte, 1), data, answer);
        }
        break;
    }
  }
}

void Reader::negotiate(std::uint8_t verb, std::uint8_t option, Bytes& answer) {
  const auto say = [&answer, option](std::uint8_t reply) {
    answer.insert(answer.end(), {iac, reply, option});
  };
  if (verb == do_ || verb == dont) {
    Side& side = ours_[option];
    if (verb == do_) {
      if (wanted_ours(option)) {
        // Only a side that is off needs a reply. From `asked`, DO confirms our own WILL; from
        // `on`, it changes nothing, and answering it could start an endless exchange.
        if (side == Side::off) say(will);
        side = Side::on;
      } else if (!refused_ours_[option]) {
        refused_ours_[option] = true;
        say(wont);
      }
      return;
    }
    // Stays set even if the server sends DO for the option later.
    if (option == com_port) com_port_refused_ = true;
    // DONT is acknowledged only when the option was on. After `asked` it is itself the answer to
    // our WILL.
    if (side == Side::on) say(wont);
    side = Side::off;
    return;
  }
  Side& side = theirs_[option];
  if (verb == will) {
    if (wanted_theirs(option)) {
      if (side == Side::off) say(do_);
      side = Side::on;
    } else if (!refused_theirs_[option]) {
      refused_theirs_[option] = true;
      say(dont);
    }
    return;
  }
  if (side == Side::on) say(dont);
  side = Side::off;
}

void Reader::end_subnegotiation() {
  // COM-PORT-OPTION from the server: its command (the client's plus 100)
  // and the value.
  if (subnegotiation_too_long_ || subnegotiation_.size() < 3 || subnegotiation_[0] != com_port) return;
  const int command = subnegotiation_[1] - 100;
  if (command < 1 || command > 4) return;
  // Example: 44, 101, 0, 1, 194, 0 gives command 1, so four value bytes are due, the size of 6
  // matches, and the value is 115200. A reply of another length is ignored.
  const std::size_t length = command == 1 ? 4 : 1;
  if (subnegotiation_.size() != 2 + length) return;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = (value << 8) | subnegotiation_[2 + i];
  if (replies_.size() < kept_replies) replies_.push_back({static_cast<ComPortCommand>(command), value});
}

std::vector<ComPortReply> Reader::take_replies() {
  std::vector<ComPortReply> taken;
  // The swap empties the queue, making room for new replies.
  taken.swap(replies_);
  return taken;
}

}  // namespace boardscan::telnet
