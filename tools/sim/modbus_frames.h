#pragma once
// Modbus RTU frames as a slave sees them: requests in, answers out.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace boardscan::sim {

using Bytes = std::vector<std::uint8_t>;

// A CRC of its own, not the master's: the simulated slaves are an
// independent check of boardscan's framing, so they share none of its code.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);
// The frame with its CRC appended, low byte first.
Bytes with_crc(Bytes frame);
bool crc_matches(const Bytes& frame);

// How long a request starting with these bytes is, if its function code
// tells; none when it does not (an unknown function or too few bytes yet).
std::optional<std::size_t> request_length(const Bytes& received);

enum class FaultKind {
  none, silent, bad_crc, exception, wrong_slave, short_answer, late, wrong_count,
  foreign,     // another master's request and another slave's answer come just before the answer
  glitch,      // one stray byte just before the answer
  babble,      // a broken answer, then noise for `delay`
  short_late,  // a broken answer that starts after `delay`
  soon,        // the answer begins `delay` after the request's end, however short
};

struct Fault {
  FaultKind kind = FaultKind::none;
  int exception_code = 4;                  // with exception
  std::chrono::milliseconds delay{0};      // with late, babble, short_late and soon
  int register_count = 0;                  // with wrong_count: registers answered, whatever was asked
  int answer_address = -1;                 // with wrong_slave: the address answered under; -1: ADDR+100
};

// A node that fails now and then: each request it would answer fails with
// `fault` (a broken CRC, silence or a late answer) at `percent` in 100, as
// a generator seeded from the bus's seed and the node's address draws.
struct Flaky {
  int percent = 0;  // 0: never
  Fault fault;
};

struct Node {
  std::array<std::uint16_t, 5> registers{};  // input registers 0 to 4
  Fault fault;
  Flaky flaky{};
  // VendorName, ProductCode and MajorMinorRevision, for Read Device
  // Identification (function 43); none: it refuses that function.
  std::vector<std::string> identification{};
  // The data after the server id and run indicator, for Report Server ID
  // (function 17); none: it refuses that function.
  std::optional<std::string> server_data{};
  // A register map (--map): by function (1 to 4), the blocks of addresses
  // it answers, first and last; exception 2 for a read outside them,
  // exception 3 above 125 registers or 2000 bits, exception 1 for a
  // function 1 to 3 it does not name. Holding register A holds A, input
  // register A holds A + 0x100, coil and discrete input A are on where A is
  // a multiple of 3. Without a map for function 4, input registers 0 to 4
  // are `registers`.
  std::map<int, std::vector<std::pair<int, int>>> map{};
};

struct Answer {
  Bytes bytes;                             // empty: stay silent
  std::chrono::milliseconds delay{0};
  std::string summary;                     // what was answered, for the log
  std::chrono::milliseconds noise_after{0};  // random bytes on the line after the answer, this long
  // The silence before it in place of 3.5 characters: a node that answers
  // too soon.
  std::optional<std::chrono::milliseconds> turnaround{};
};

// Garbage of the same length, as a node set to another line speed would be
// heard.
Bytes garbled(const Bytes& bytes);

// What a node answers to a request addressed to it (the CRC already checked):
// registers 0 to 4 for Read Input Registers, its objects for Read Device
// Identification and its server data for Report Server ID where it has
// them, an exception for anything else, changed by the node's fault. The
// server id is the node's address, its run indicator on (0xFF). Objects
// that do not fit in one answer come in several, each saying "more follows"
// and the next object's id.
Answer answer_request(int slave, const Node& node, const Bytes& request);

}  // namespace boardscan::sim
