#pragma once
// Serves Modbus RTU requests on a serial line as a set of configured nodes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "modbus_frames.h"

namespace boardscan::sim {

struct Received {
  std::chrono::system_clock::time_point time;
  Bytes frame;
  std::string answered;  // what the bus did about it
};

// The parity bit of a character, as technicians write it in "8E1".
enum class Parity : char { none = 'N', even = 'E', odd = 'O' };

// What a node at other line settings than the master's does with a request.
enum class WrongSettings {
  silent,   // it cannot read the request and stays silent, as a real node does
  garbage,  // its answer is heard as garbage of the same length
};

struct LineOptions {
  // 0 answers at once; any other rate paces every byte as a line at that
  // rate and framing would, the request's own wire time included: any rate,
  // a master's port set to one that termios has no name for included.
  int baud = 0;
  // Every request comes back at once, as from an adapter with its echo on.
  bool echo = false;
  // Random bytes sent on the line from the start, as fast as it takes them.
  std::size_t noise_bytes = 0;
  // The nodes' framing: 8 data bits, the parity and 1 or 2 stop bits. A
  // pseudo-terminal drops parity, so a master on one never has the nodes'
  // parity; the settings can come from a QEMU trace instead (below).
  int stop_bits = 1;
  Parity parity = Parity::none;
  WrongSettings wrong_settings = WrongSettings::silent;
  // A QEMU trace of serial_update_parameters events: the master's line is
  // the latest event's when a request arrives, not the pseudo-terminal's.
  std::string line_from_trace{};
  // A master of the bus's own: every this long it asks the next of the
  // nodes, in address order, for input registers 0 to 4, as a PLC polling
  // its line does; zero: none. Its requests and the nodes' answers go out
  // on the line paced as the line carries them, heard as garbage by a port
  // at other settings than the nodes'.
  std::chrono::milliseconds master_period{0};
  // A master of the bus's own that asks the next node, as above, this long
  // after the end of each request to an address where no node is: while the
  // port's master waits for an answer, so that the two never talk at once.
  std::optional<std::chrono::milliseconds> master_in_silence{};
  // The master of the bus's own asks the next node this long after the end
  // of each answer (or of its request, where none comes) rather than after
  // its period: below 3.5 characters, too soon for its nodes.
  std::optional<std::chrono::milliseconds> master_gap{};
  // Where the flaky nodes' failures fall: the same seed gives each node the
  // same sequence of failures among the requests it is sent.
  std::uint32_t seed = 1;
};

// Whether the next request to a flaky node fails, drawn from its own
// generator; its sequence depends on the seed and the address alone, not on
// the traffic to other nodes.
class FlakyDraws {
 public:
  explicit FlakyDraws(std::uint32_t seed) : seed_(seed) {}
  bool fails(int address, const Flaky& flaky);

 private:
  std::uint32_t seed_;
  std::map<int, std::uint64_t> state_;
};

// The line as the master set it.
struct MasterLine {
  int baud = 0;
  int data_bits = 8;
  Parity parity = Parity::none;
  int stop_bits = 1;
  bool operator==(const MasterLine&) const = default;
};

// The speeds, in baud, that a serial port on this system can be set to.
bool is_port_speed(int baud);

// One character on the wire: start bit, 8 data bits, the parity bit if any
// and the stop bits; zero on an unpaced line.
std::chrono::nanoseconds character_time(const LineOptions& line);

// How long after the last byte of a request a node begins its answer: the
// silence that ends a frame, 3.5 characters of 11 bits (as Modbus counts
// them) or of the framing where that has more, and 1.75 ms at the least
// (the fixed value Modbus RTU takes above 19200 baud); zero on an unpaced line.
std::chrono::nanoseconds turnaround(const LineOptions& line);

// The line settings of a port (a pseudo-terminal carries them, though not
// their effect); none when they cannot be read or the speed has no number.
std::optional<MasterLine> port_line(int port_fd);

// Whether a master with these settings talks as the nodes do. Always true on
// an unpaced line.
bool talks_as_nodes(const MasterLine& master, const LineOptions& line);

// The speed and framing as technicians write them: "19200 8N1".
std::string speed_and_framing(const LineOptions& line);
std::string speed_and_framing(const MasterLine& line);

// Where the serving of a line stands, told each time it has done what was
// due and waits: every byte the master sent that it has read, when it read
// the last, and the next moment it has something to do (a byte to send, a
// partial frame to end, its own master's next request); none: nothing until
// the master sends again.
struct ServingState {
  std::size_t bytes_read = 0;
  std::chrono::steady_clock::time_point last_read{};
  std::chrono::steady_clock::time_point next_event = std::chrono::steady_clock::time_point::max();
};

class BusServer {
 public:
  BusServer(std::map<int, Node> nodes, const LineOptions& line);

  // Serves the line until stop_fd becomes readable or the line fails, at
  // real-time priority where the system allows it, so that the nodes keep
  // the line's times on a busy machine. on_request hears of every frame
  // received, answered or not; on_state, where given, of where the serving
  // stands each time it waits.
  void serve(int line_fd, int stop_fd, const std::function<void(const Received&)>& on_request,
             const std::function<void(const ServingState&)>& on_state = {}) const;

 private:
  std::map<int, Node> nodes_;
  LineOptions line_;
};

}  // namespace boardscan::sim
