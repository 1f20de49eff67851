#pragma once

namespace boardscan {

// Prepares the terminal for coloured output. Once per process is enough;
// later calls do nothing. The real console does it too before its first
// output, so programs that only call single operations need not.
void set_up_colours();

}  // namespace boardscan
