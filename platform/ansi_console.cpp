/*
 * Sends text to a borrowed stream between an ANSI colour code and a reset, so that no colour runs
 * on into later plain text.
 */
#include "platform/ansi_console.h"

#include <iostream>
#include <mutex>

#include "platform/terminal_setup.h"

namespace boardscan {

namespace {
constexpr std::string_view reset_code = "\x1b[0m";
}

void prepare_colour_terminal() {
  static std::once_flag prepared;
  std::call_once(prepared, enable_terminal_colours);
}

AnsiConsole::AnsiConsole() : out_(std::cout) { prepare_colour_terminal(); }

// Keeps only a reference, so `out` must outlive the console; the terminal is not prepared here.
AnsiConsole::AnsiConsole(std::ostream& out) : out_(out) {}

std::string AnsiConsole::colour_code(Colour colour) const {
  switch (colour) {
    case Colour::cyan: return "\x1b[36m";
    case Colour::green: return "\x1b[32m";
    case Colour::yellow: return "\x1b[33m";
    case Colour::red: return "\x1b[31m";
    case Colour::light_magenta: return "\x1b[95m";
    // Has no code of its own and yields the reset.
    case Colour::standard: break;
  }
  return std::string(reset_code);
}

void AnsiConsole::write(Colour colour, std::string_view text) {
  // Standard text skips the leading code but still ends with the reset.
  if (colour != Colour::standard) out_ << colour_code(colour);
  out_ << text << reset_code;
}

void AnsiConsole::write_plain(std::string_view text) { out_ << text; }

void AnsiConsole::flush() { out_.flush(); }

}  // namespace boardscan
