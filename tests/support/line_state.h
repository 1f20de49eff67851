#pragma once
// What another program's serial line looks like, for the tests that check
// that boardscan leaves a port as it found it.

#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>

namespace boardscan::testing {

// Everything of a terminal's settings that `stty -a` shows.
struct LineState {
  termios settings{};
  bool operator==(const LineState& other) const {
    return settings.c_iflag == other.settings.c_iflag && settings.c_oflag == other.settings.c_oflag &&
           settings.c_cflag == other.settings.c_cflag && settings.c_lflag == other.settings.c_lflag &&
           cfgetispeed(&settings) == cfgetispeed(&other.settings) &&
           cfgetospeed(&settings) == cfgetospeed(&other.settings) &&
           std::equal(std::begin(settings.c_cc), std::end(settings.c_cc), std::begin(other.settings.c_cc));
  }
};

inline void PrintTo(const LineState& state, std::ostream* os) {
  *os << "cflag " << std::oct << state.settings.c_cflag << " lflag " << state.settings.c_lflag << " speed "
      << std::dec << cfgetospeed(&state.settings);
}

inline LineState state_of(int fd) {
  LineState state;
  EXPECT_EQ(tcgetattr(fd, &state.settings), 0);
  return state;
}

// Another program's line: 4800 baud, 7 data bits, even parity, canonical.
inline LineState set_other_programs_line(int fd) {
  LineState state = state_of(fd);
  state.settings.c_cflag = (state.settings.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
  state.settings.c_lflag |= ICANON;
  cfsetispeed(&state.settings, B4800);
  cfsetospeed(&state.settings, B4800);
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &state.settings), 0);
  return state_of(fd);
}

}  // namespace boardscan::testing
