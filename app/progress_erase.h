#pragma once
// The progress line on standard error taken off the screen also when a
// signal (POSIX) or a console event (Windows) ends the program, so that
// what the shell prints next starts on a clean line. One implementation per
// operating system.

namespace boardscan {

// Installs the handler, once; later calls do nothing. It writes the erase
// while a line is on the screen, then hands the signal or event to the
// handler that was there before (restore_ports_on_signals', which puts the
// port back, when that was called first), or to the default action. An
// ignored signal stays ignored.
void erase_progress_on_signals();

// Whether a progress line is on standard error: said before it is written
// and after it is erased.
void progress_on_screen(bool shown);

}  // namespace boardscan
