/*
 * Turns the counts of a running search, listening, scan or mapping into one line of text and
 * writes it to a stream. In the rewritten style a show() call asks for the terminal's width, lets
 * progress_text pick the longest wording that fits, and writes it over the line before. In the
 * plain style show() drops most updates and ends each line it does write with a newline. A
 * rewritten line stays on the screen until erase() or the destructor removes it, so erase() has to
 * come before other output to the same terminal.
 */
#include "app/progress_line.h"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "app/progress_erase.h"
#include <boardscan/line_settings.h>
#include "terminal/terminal_setup.h"

namespace boardscan {

namespace {

constexpr int assumed_width = 80;
constexpr std::string_view erase_line = "\r\x1b[K";

std::string of(int number, int count) { return std::to_string(number) + " of " + std::to_string(count); }

}  // namespace

namespace {

// The longest of `texts` (longest first) that fits in `width` columns with
// the last one left free; the shortest cut to fit when none does.
std::string fitting(const std::vector<std::string>& texts, int width) {
  // A width of 80 leaves room for 79 characters. Zero, one or a negative width gives 1, since
  // subtracting first and converting to unsigned would turn a negative result into a huge room.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
  for (const std::string& text : texts) {
    if (text.size() <= room) return text;
  }
  // Only the last text is ever cut, so callers put the shortest one there and never pass an empty
  // list, on which back() is undefined.
  return texts.back().substr(0, room);
}

}  // namespace

std::string progress_text(const DetectionProgress& progress, int width) {
  const std::string settings = short_line_text(progress.settings);
  const std::string setting = settings + " (" + of(progress.setting_number, progress.setting_count) + ")";
  // Listening at a setting, before anything is sent: no address.
  if (progress.address_count == 0) {
    return fitting({"Listening for the line settings: " + setting, "Listening: " + setting, setting, settings}, width);
  }
  // With 19200 8N1 (1 of 20), address 3 of 16, the wordings are 67, 51, 36, 19 and 9 characters
  // long. A 40-column terminal has room for 39 and gets the 36: the lead-in goes before any number
  // does.
  const std::string address = setting + ", address " + of(progress.address_number, progress.address_count);
  // Longest first.
  return fitting({"Looking for the line settings: " + address, "Line settings: " + address, address, setting,
                  settings},
                 width);
}

std::string progress_text(const ListeningProgress& progress, int width) {
  const std::string settings = short_line_text(progress.settings);
  // A count above zero means the settings are still being searched for; at zero they are settled,
  // and time and frames are shown instead.
  if (progress.setting_count > 0) {
    const std::string setting = settings + " (" + of(progress.setting_number, progress.setting_count) + ")";
    return fitting({"Listening for the line settings: " + setting, "Listening: " + setting, setting, settings}, width);
  }
  // Whole seconds, rounded down: 3900 ms reads as 3.
  const auto seconds = [](std::chrono::milliseconds time) { return std::to_string(time.count() / 1000); };
  const std::string time = seconds(progress.listened) + " s of " + seconds(progress.duration);
  const std::string frames = std::to_string(progress.frames) + (progress.frames == 1 ? " frame" : " frames");
  return fitting({"Listening at " + settings + ": " + time + ", " + frames + " heard",
                  settings + ": " + time + ", " + frames, settings + ": " + time, settings},
                 width);
}

std::string progress_text(const ScanProgress& progress, int width) {
  const std::string asked = of(progress.asked, progress.count);
  const std::string answered = std::to_string(progress.answered);
  // For 5 of 16 asked and 2 answered the full text has 51 characters and so needs 52 columns; at
  // 51 columns the 35-character wording is used.
  return fitting({"Scanning: " + asked + " addresses asked, " + answered +
                      (progress.answered == 1 ? " node answered" : " nodes answered"),
                  asked + " addresses asked, " + answered + " answered", asked + " asked", asked},
                 width);
}

std::string progress_text(const MapProgress& progress, int width) {
  const std::string reads = std::to_string(progress.requests) + " of about " + std::to_string(progress.estimate) + " reads";
  const std::string where = std::string(function_text(progress.function)) + " at " + std::to_string(progress.address);
  return fitting({"Mapping address " + std::to_string(progress.slave) + ": " + where + ", " + reads,
                  "Address " + std::to_string(progress.slave) + ": " + where + ", " + reads, reads},
                 width);
}

std::string progress_text(const RepeatProgress& progress, int width) {
  const std::string pass = "pass " + of(progress.pass, progress.passes);
  // repeat_scan shows this before it scans the pass, so the counts come from the passes already
  // finished.
  const std::string counts = std::to_string(progress.nodes) + (progress.nodes == 1 ? " node, " : " nodes, ") +
                             std::to_string(progress.failures) + (progress.failures == 1 ? " failure" : " failures");
  return fitting({pass + ": " + counts, pass}, width);
}

// The stream is held by reference and written to by the destructor, so it must outlive this
// object.
ProgressLine::ProgressLine(std::ostream& out, ProgressStyle style, std::function<std::optional<int>()> width,
                           std::function<void(bool)> on_screen)
    : out_(out), style_(style), width_(std::move(width)), on_screen_(std::move(on_screen)) {}

// Clears the line also when an exception skips the caller's erase(). Nothing may escape from here,
// as an exception leaving a destructor ends the program.
ProgressLine::~ProgressLine() {
  try {
    erase();
  } catch (...) {
    // An error stream that cannot be written has nothing to erase.
  }
}

template <typename Progress>
void ProgressLine::show_in_place(const Progress& progress) {
  const std::optional<int> width = width_ ? width_() : std::nullopt;
  // Said before the line is written: a signal in between erases an empty line.
  set_on_screen(true);
  // The clearing code follows the text to remove what a longer previous line left behind. No
  // newline is written, so the cursor stays on this line for the next carriage return.
  out_ << '\r' << progress_text(progress, width.value_or(assumed_width)) << "\x1b[K";
  out_.flush();
}

void ProgressLine::show(const DetectionProgress& progress) {
  if (style_ == ProgressStyle::plain) {
    // Updates for further addresses at the same setting write nothing.
    if (progress.setting_number == setting_shown_) return;
    setting_shown_ = progress.setting_number;
    out_ << "Looking for the line settings: " << short_line_text(progress.settings) << " ("
         << of(progress.setting_number, progress.setting_count) << ")\n";
    out_.flush();
    return;
  }
  show_in_place(progress);
}

void ProgressLine::show(const ListeningProgress& progress) {
  if (style_ == ProgressStyle::plain) {
    // One line per setting listened to, and one for the listening at the
    // settings found or given.
    const int setting = progress.setting_count > 0 ? progress.setting_number : -1;
    // The -1 equals neither the initial 0 nor a setting number, so the listening at settled
    // settings gets its own line after a search, and only one.
    if (setting == setting_shown_) return;
    setting_shown_ = setting;
    out_ << (setting > 0 ? "Listening for the line settings: " : "Listening at ") << short_line_text(progress.settings);
    if (setting > 0) out_ << " (" << of(progress.setting_number, progress.setting_count) << ")";
    out_ << "\n";
    out_.flush();
    return;
  }
  show_in_place(progress);
}

template <typename Progress>
void ProgressLine::show_by_tenths(const Progress& progress, int done, int total) {
  if (style_ == ProgressStyle::plain) {
    // A line at the start and at every tenth of the total.
    const int tenth = total > 0 ? done * 10 / total + 1 : 1;
    if (tenth == setting_shown_) return;
    setting_shown_ = tenth;
    out_ << progress_text(progress, assumed_width) << "\n";
    out_.flush();
    return;
  }
  show_in_place(progress);
}

void ProgressLine::show(const ScanProgress& progress) { show_by_tenths(progress, progress.asked, progress.count); }

void ProgressLine::show(const MapProgress& progress) {
  show_by_tenths(progress, progress.requests, progress.estimate);
}

void ProgressLine::show(const RepeatProgress& progress) {
  if (style_ == ProgressStyle::plain) {
    // For 25 passes the step is 2, giving lines at passes 1, 2, 4 and so on to 24. Below 10 passes
    // the division gives 0, which the modulo could not take, so the step becomes 1 and each pass
    // is written.
    const int step = std::max(1, progress.passes / 10);
    if (progress.pass != 1 && progress.pass % step != 0) return;
    out_ << progress_text(progress, assumed_width) << "\n";
    out_.flush();
    return;
  }
  show_in_place(progress);
}

void ProgressLine::erase() {
  // Only show_in_place sets shown_, so the plain style never gets a control code from here.
  if (!shown_) return;
  out_ << erase_line;
  out_.flush();
  // Cleared after the write, so a signal arriving in between merely erases an empty line again.
  set_on_screen(false);
}

void ProgressLine::set_on_screen(bool on_screen) {
  shown_ = on_screen;
  if (on_screen_) on_screen_(on_screen);
}

std::unique_ptr<ProgressLine> progress_on_standard_error() {
  // Callers get a null pointer when standard error is redirected, and test for it before each use.
  if (!is_terminal(StandardStream::error)) return nullptr;
  // A terminal that takes ANSI colour codes takes the erase code too; one
  // that calls itself dumb gets plain lines.
  if (!enable_terminal_colours(StandardStream::error)) {
    return std::make_unique<ProgressLine>(std::cerr, ProgressStyle::plain, nullptr);
  }
  erase_progress_on_signals();
  return std::make_unique<ProgressLine>(std::cerr, ProgressStyle::rewritten,
                                        [] { return terminal_width(StandardStream::error); }, progress_on_screen);
}

}  // namespace boardscan
