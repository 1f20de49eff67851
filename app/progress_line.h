#pragma once
// How far the search for the line settings (--detect), the listening
// (--listen) or a scan whose results make a document has got, shown to a
// person at a terminal on standard error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <boardscan/line_detection.h>
#include <boardscan/bus_listening.h>
#include <boardscan/register_map.h>

namespace boardscan {

// "Looking for the line settings: 19200 8N1 (1 of 20), address 3 of 16",
// shortened until it fits in `width` columns with the last one left free (a
// terminal that is written to its last column may wrap at once): the
// settings, their place and the address are kept longest.
// Listening before anything is sent (address_count 0): "Listening for the
// line settings: 19200 8N1 (1 of 20)".
std::string progress_text(const DetectionProgress& progress, int width);

// How far listening (--listen) has got: "Listening for the line settings:
// 19200 8N1 (1 of 20)" while they are searched for, then "Listening at
// 9600 8N1: 3 s of 8, 41 frames heard"; shortened as above.
std::string progress_text(const ListeningProgress& progress, int width);

// How far a scan whose results make a document (--json, --csv) has got.
struct ScanProgress {
  int asked = 0;     // addresses done
  int count = 0;     // addresses to ask
  int answered = 0;  // nodes that answered
};

// "Scanning: 5 of 16 addresses asked, 2 nodes answered", shortened as above.
std::string progress_text(const ScanProgress& progress, int width);

// Where repeated scans (--repeat) are: the pass begun (from 1) of how many,
// the nodes heard so far and their failures.
struct RepeatProgress {
  int pass = 0;
  int passes = 0;
  std::size_t nodes = 0;
  std::uint64_t failures = 0;
};

// "pass 7 of 20: 3 nodes, 2 failures", shortened as above.
std::string progress_text(const RepeatProgress& progress, int width);

// "Mapping address 5: holding registers at 1000, 1234 of about 5004 reads",
// shortened as above.
std::string progress_text(const MapProgress& progress, int width);

enum class ProgressStyle {
  // One line, rewritten in place (carriage return, then ESC[K to clear the
  // rest), on a terminal that understands ANSI control codes.
  rewritten,
  // One plain line per setting tried, on a terminal that does not (such as
  // TERM=dumb), where neither can be relied on.
  plain,
};

class ProgressLine {
 public:
  // `width` tells the terminal's width now (asked at every update: a window
  // can be resized), none when unknown (80 columns are assumed then).
  // `on_screen` (may be empty) hears whether a rewritten line is on the
  // screen, so that it can be erased when a signal ends the program.
  ProgressLine(std::ostream& out, ProgressStyle style, std::function<std::optional<int>()> width,
               std::function<void(bool)> on_screen = nullptr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(const DetectionProgress& progress);
  void show(const ListeningProgress& progress);
  void show(const ScanProgress& progress);
  // Plain: a line at the first pass and at every tenth of them.
  void show(const RepeatProgress& progress);
  // Plain: a line at the start and at every tenth of the estimate.
  void show(const MapProgress& progress);
  // Takes a rewritten line off the screen; safe to repeat.
  void erase();

 private:
  void set_on_screen(bool on_screen);
  // Writes the line in place of the one shown, fitted to the terminal.
  template <typename Progress>
  void show_in_place(const Progress& progress);
  // Plain: a line at the start and at every tenth of `total`; else in place.
  template <typename Progress>
  void show_by_tenths(const Progress& progress, int done, int total);

  std::ostream& out_;
  ProgressStyle style_;
  std::function<std::optional<int>()> width_;
  std::function<void(bool)> on_screen_;
  bool shown_ = false;
  int setting_shown_ = 0;  // plain: the setting whose line was written last (a scan: the tenth)
};

// The progress line on standard error when that is a terminal, none
// otherwise. Its rewritten line is erased also when a signal (POSIX) or a
// console event (Windows) ends the program: call it after
// restore_ports_on_signals, whose handlers it runs after its own.
std::unique_ptr<ProgressLine> progress_on_standard_error();

}  // namespace boardscan
