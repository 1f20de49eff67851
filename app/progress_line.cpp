#include "app/progress_line.h"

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

std::string progress_text(const DetectionProgress& progress, int width) {
  const std::string settings = short_line_text(progress.settings);
  const std::string setting = settings + " (" + of(progress.setting_number, progress.setting_count) + ")";
  const std::string address = setting + ", address " + of(progress.address_number, progress.address_count);
  // Longest first.
  const std::vector<std::string> texts = {"Looking for the line settings: " + address, "Line settings: " + address,
                                          address, setting, settings};
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
  for (const std::string& text : texts) {
    if (text.size() <= room) return text;
  }
  return settings.substr(0, room);
}

ProgressLine::ProgressLine(std::ostream& out, ProgressStyle style, std::function<std::optional<int>()> width,
                           std::function<void(bool)> on_screen)
    : out_(out), style_(style), width_(std::move(width)), on_screen_(std::move(on_screen)) {}

ProgressLine::~ProgressLine() {
  try {
    erase();
  } catch (...) {
    // An error stream that cannot be written has nothing to erase.
  }
}

void ProgressLine::show(const DetectionProgress& progress) {
  if (style_ == ProgressStyle::plain) {
    if (progress.setting_number == setting_shown_) return;
    setting_shown_ = progress.setting_number;
    out_ << "Looking for the line settings: " << short_line_text(progress.settings) << " ("
         << of(progress.setting_number, progress.setting_count) << ")\n";
    out_.flush();
    return;
  }
  const std::optional<int> width = width_ ? width_() : std::nullopt;
  // Said before the line is written: a signal in between erases an empty line.
  set_on_screen(true);
  out_ << '\r' << progress_text(progress, width.value_or(assumed_width)) << "\x1b[K";
  out_.flush();
}

void ProgressLine::erase() {
  if (!shown_) return;
  out_ << erase_line;
  out_.flush();
  set_on_screen(false);
}

void ProgressLine::set_on_screen(bool on_screen) {
  shown_ = on_screen;
  if (on_screen_) on_screen_(on_screen);
}

std::unique_ptr<ProgressLine> progress_on_standard_error() {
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
