#include "terminal/ansi_console.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include <boardscan/failures.h>
#include "terminal/terminal_setup.h"

namespace boardscan {

namespace {
constexpr std::string_view reset_code = "\x1b[0m";

bool decide(ColourChoice choice, StandardStream stream) {
  // Asked even when the choice is made: on Windows this is what lets a
  // console show the codes as colours.
  const bool terminal = enable_terminal_colours(stream);
  // Read when a console is made; boardscan never sets it, so no write races.
  return colours_wanted(choice, terminal, std::getenv("NO_COLOR"));  // NOLINT(concurrency-mt-unsafe)
}
}  // namespace

bool colours_wanted(ColourChoice choice, bool colour_terminal, const char* no_color) {
  switch (choice) {
    case ColourChoice::always: return true;
    case ColourChoice::never: return false;
    case ColourChoice::automatic: break;
  }
  return colour_terminal && (no_color == nullptr || *no_color == '\0');
}

bool standard_output_colours(ColourChoice choice) { return decide(choice, StandardStream::output); }

bool standard_error_colours(ColourChoice choice) { return decide(choice, StandardStream::error); }

AnsiConsole::AnsiConsole(ColourChoice choice) : out_(std::cout), colours_(standard_output_colours(choice)) {}

AnsiConsole::AnsiConsole(std::ostream& out, bool colours) : out_(out), colours_(colours) {}

std::string AnsiConsole::colour_code(Colour colour) const {
  if (!colours_) return {};
  switch (colour) {
    case Colour::cyan: return "\x1b[36m";
    case Colour::green: return "\x1b[32m";
    case Colour::yellow: return "\x1b[33m";
    case Colour::red: return "\x1b[31m";
    case Colour::light_magenta: return "\x1b[95m";
    case Colour::standard: break;
  }
  return std::string(reset_code);
}

void AnsiConsole::write(Colour colour, std::string_view text) {
  out_ << (colour != Colour::standard ? colour_code(colour) : std::string()) << text;
  if (colours_) out_ << reset_code;
}

void AnsiConsole::write_plain(std::string_view text) { out_ << text; }

void AnsiConsole::flush() {
  errno = 0;
  out_.flush();
  check_written(out_);
}

void check_written(std::ostream& out) {
  if (out) return;
  const int error = errno;
  // A reader that went away is no fault of ours; the program ends quietly.
  const bool closed_pipe = error == EPIPE;
  std::string reason = error != 0 ? std::generic_category().message(error) : "output error";
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  throw OutputFailure("cannot write to standard output: " + reason, closed_pipe);
}

}  // namespace boardscan
