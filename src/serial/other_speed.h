#pragma once
// Line speeds that termios has no name for (B9600 and the like), such as
// 250000 baud: Linux sets them through termios2 with BOTHER. Apart from
// serial_port_posix.cpp because the kernel's <asm/termbits.h> and the C
// library's <termios.h> cannot be included together.

#include <cstddef>

namespace boardscan {

// A port's whole line as the kernel holds it (struct termios2, speeds
// included), kept as bytes so that its holder needs no kernel header.
struct SavedLine {
  alignas(8) unsigned char bytes[64] = {};
  bool saved = false;
};

// Reads the port's line into `line`; false where the system has no termios2
// (line.saved stays false).
bool save_line(int fd, SavedLine& line);

// Puts a saved line back; nothing for a line never saved. Safe in a signal
// handler: one ioctl.
void restore_line(int fd, const SavedLine& line);

// Sets the port's speed, both ways, to `baud`, keeping the rest of its
// line. 0 when the port took it; EINVAL when it refused it or keeps a speed
// more than 2 % away (a UART rounds to what its clock can divide to, and a
// node's UART still reads a line within about 2 %), or where the system
// cannot set a speed by its number; another errno value when the port
// failed.
int set_other_speed(int fd, int baud);

// The port's output speed in baud, whatever way it was set; 0 when unknown.
int port_speed(int fd);

}  // namespace boardscan
