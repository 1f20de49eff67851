#pragma once
// Telnet as a device server speaks it for RFC 2217 (the COM-PORT-OPTION):
// the data bytes among the commands, the option negotiation, and the
// server's answers to the line settings asked for. Pure: bytes in, data,
// bytes to answer with and the settings' replies out. A peer is outside
// input: whatever it sends, what this keeps is bounded and every
// negotiation is answered at most once per option and direction, so that a
// server that negotiates for ever cannot make the client loop with it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace boardscan::telnet {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t iac = 255;
constexpr std::uint8_t dont = 254;
constexpr std::uint8_t do_ = 253;
constexpr std::uint8_t wont = 252;
constexpr std::uint8_t will = 251;
constexpr std::uint8_t sb = 250;
constexpr std::uint8_t se = 240;

constexpr std::uint8_t binary = 0;
constexpr std::uint8_t suppress_go_ahead = 3;
constexpr std::uint8_t com_port = 44;

// The client's COM-PORT-OPTION commands; the server answers each with the
// same command plus 100 and the value now in force. A value of 0 asks for
// the value in force without changing it.
enum class ComPortCommand : std::uint8_t { baud = 1, data_bits = 2, parity = 3, stop_bits = 4 };
// RFC 2217's values of the parity and stop-size commands.
constexpr std::uint32_t parity_none = 1;
constexpr std::uint32_t parity_odd = 2;
constexpr std::uint32_t parity_even = 3;

// A server's answer to one of the four commands above.
struct ComPortReply {
  ComPortCommand command;
  std::uint32_t value;  // 4 bytes for the speed, 1 for the others
  bool operator==(const ComPortReply&) const = default;
};

// What the client says first: it will speak COM-PORT-OPTION, and both
// sides send binary data without go-aheads.
Bytes opening();
// `command` with `value` as a subnegotiation (the speed in 4 bytes, the
// others in 1), 0xFF doubled.
Bytes com_port_request(ComPortCommand command, std::uint32_t value);
// Data for the line, 0xFF doubled.
Bytes escaped(std::span<const std::uint8_t> data);

// Reads as a client that has sent opening().
class Reader {
 public:
  Reader();

  // Replies the reader keeps until they are taken; further ones are dropped.
  static constexpr std::size_t kept_replies = 64;
  // The longest subnegotiation kept; a longer one is passed over whole.
  static constexpr std::size_t longest_subnegotiation = 16;

  // Reads what the server sent: the line's data is added to `data`, what to
  // answer the server with to `answer`.
  void feed(std::span<const std::uint8_t> bytes, Bytes& data, Bytes& answer);
  // The settings' replies read since the last call, oldest first.
  std::vector<ComPortReply> take_replies();
  // The server refused COM-PORT-OPTION (DONT), or said it will not
  // negotiate at all.
  bool com_port_refused() const { return com_port_refused_; }

 private:
  enum class State { data, command, option, subnegotiation, subnegotiation_command };
  enum class Side : std::uint8_t { off, on, asked };
  void negotiate(std::uint8_t verb, std::uint8_t option, Bytes& answer);
  void end_subnegotiation();

  State state_ = State::data;
  std::uint8_t verb_ = 0;
  Bytes subnegotiation_;
  bool subnegotiation_too_long_ = false;
  std::vector<ComPortReply> replies_;
  bool com_port_refused_ = false;
  // Per option: our side (WILL/WONT) and the server's (DO/DONT), and
  // whether a refusal was already sent, so that each is answered once.
  std::array<Side, 256> ours_{};
  std::array<Side, 256> theirs_{};
  std::array<bool, 256> refused_ours_{};
  std::array<bool, 256> refused_theirs_{};
};

}  // namespace boardscan::telnet
