/*
 * Writes text to a stream, wrapped in ANSI colour codes when colours are on and unchanged when
 * they are off.
 */
#include "platform/terminal/ansi_console.h"

#include <iostream>

#include "platform/terminal/terminal_setup.h"

namespace boardscan {

namespace {
constexpr std::string_view reset_code = "\x1b[0m";
}

bool prepare_colour_terminal() {
  // The static makes the set-up run once, even with several threads, and keeps its answer for
  // later consoles.
  static const bool understood = enable_terminal_colours();
  return understood;
}

AnsiConsole::AnsiConsole() : out_(std::cout), colours_(prepare_colour_terminal()) {}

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
  // The standard colour is reached by resetting, which also ends whatever colour was on.
  return std::string(reset_code);
}

void AnsiConsole::write(Colour colour, std::string_view text) {
  // Red "x" goes out as the code 31, the x and a reset, so no colour leaks into later text.
  out_ << (colour != Colour::standard ? colour_code(colour) : std::string()) << text;
  if (colours_) out_ << reset_code;
}

void AnsiConsole::write_plain(std::string_view text) { out_ << text; }

void AnsiConsole::flush() { out_.flush(); }

}  // namespace boardscan
