/*
 * Turns captured console output back into lines of text with a colour for each byte. read_screen
 * goes through the bytes once, and colour_for translates the number in each colour sequence; a
 * number it does not know throws, so that new output cannot pass unnoticed. The queries on the
 * finished screen work from that result and never see the escape bytes.
 */
#include "support/screen.h"

#include <stdexcept>

namespace boardscan::testing {

namespace {

Colour colour_for(int code, Colour current) {
  switch (code) {
    case 0:
    case 39: return Colour::standard;
    case 31: return Colour::red;
    case 32: return Colour::green;
    case 33: return Colour::yellow;
    case 36: return Colour::cyan;
    case 95: return Colour::light_magenta;
    default: throw std::runtime_error("unexpected colour code " + std::to_string(code));
  }
  return current;
}

const char* name_of(Colour colour) {
  switch (colour) {
    case Colour::cyan: return "[cyan]";
    case Colour::green: return "[green]";
    case Colour::yellow: return "[yellow]";
    case Colour::red: return "[red]";
    case Colour::light_magenta: return "[light_magenta]";
    case Colour::standard: break;
  }
  return "[]";
}

}  // namespace

std::string ScreenLine::markup() const {
  std::string out;
  bool first = true;
  Colour shown = Colour::standard;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A change of colour on a blank is held back until the next visible character. `first` forces
    // a mark at the start, so a default-coloured line begins with "[]".
    if (text[i] != ' ' && (first || colours[i] != shown)) {
      shown = colours[i];
      out += name_of(shown);
      first = false;
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> Screen::texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

std::vector<ScreenLine> Screen::starting_with(const std::string& prefix) const {
  std::vector<ScreenLine> out;
  for (const auto& line : lines) {
    // Searching backwards from position 0 can match only at the start; an empty prefix matches
    // every line.
    if (line.text.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

Screen read_screen(const std::string& output) {
  Screen screen;
  ScreenLine line;
  // Kept outside the line, since a colour lasts across line ends until the next code.
  Colour colour = Colour::standard;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      const auto end = output.find('m', i);
      if (end == std::string::npos) throw std::runtime_error("unfinished colour code");
      // In "\x1b[95m" at i = 0, end is 4, so the two characters from 2 on, "95", are read.
      colour = colour_for(std::stoi(output.substr(i + 2, end - i - 2)), colour);
      i = end;
    } else if (c == '\n') {
      screen.lines.push_back(std::move(line));
      line = {};
    } else {
      line.text += c;
      line.colours.push_back(colour);
    }
  }
  // Text without a final newline still makes a line; a final newline adds no empty one.
  if (!line.text.empty()) screen.lines.push_back(std::move(line));
  screen.colour_at_end = colour;
  return screen;
}

}  // namespace boardscan::testing
