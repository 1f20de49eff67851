#pragma once
// A port's speed set by its number (termios2 with BOTHER on Linux), which
// termios cannot name. Apart from bus_server.cpp because the kernel's
// <asm/termbits.h> and the C library's <termios.h> cannot be included
// together.

namespace boardscan::sim {

// The output speed in baud as the kernel holds it, however it was set; 0
// when unknown or where the system has no termios2.
int kernel_output_speed(int fd);

}  // namespace boardscan::sim
