#include <boardscan/console_operations.h>
#include <boardscan/port_list.h>

#include "port_choice/typed_choice.h"
#include "terminal/quoted_text.h"
#include <boardscan/failures.h>
#include "port_choice/shown_port_list.h"

namespace boardscan {

namespace {

// Long enough to recognise what was typed, short enough for one line.
constexpr std::size_t shown_input_limit = 36;

std::string join(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += entries[i];
  }
  return joined;
}

// The program ends after one prompt, so the way to a port is a new start.
std::string valid_choices(std::size_t port_count) {
  return port_count == 1 ? "start boardscan again and type 1 or press ENTER"
                         : "start boardscan again and type 1 to " + std::to_string(port_count) + " or press ENTER";
}

std::string shortened(std::string_view text) {
  if (text.size() <= shown_input_limit) return std::string(text);
  return std::string(text.substr(0, shown_input_limit)) + "...";
}

std::string shown_input(std::string_view line) {
  return "'" + escape_quoted(shortened(line)) + "'";
}

}  // namespace

std::size_t parse_port_choice(std::string_view line, std::size_t port_count) {
  if (port_count == 0) throw InvalidValueFailure("there is no port to choose from");
  if (line.empty() || line == "\r") return 0;

  std::string_view digits = line;
  if (digits.back() == '\r') digits.remove_suffix(1);
  const auto first = digits.find_first_not_of(" \t");
  const auto last = digits.find_last_not_of(" \t");
  digits = first == std::string_view::npos ? std::string_view{} : digits.substr(first, last - first + 1);

  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw InvalidValueFailure(shown_input(line) + " is not a port number: " + valid_choices(port_count));
  }
  // Leading zeros change nothing; more digits than any list can have are out of range.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  std::size_t number = 0;
  if (digits.size() <= 9) {
    for (const char digit : digits) number = number * 10 + static_cast<std::size_t>(digit - '0');
  }
  if (number < 1 || number > port_count) {
    throw InvalidValueFailure("there is no port " + shortened(digits) + " in the list: " + valid_choices(port_count));
  }
  return number - 1;
}

std::string request_info(Platform& platform) {
  ColourConsole& console = platform.console;
  console.print({{Colour::cyan, "\nWelcome! "}}, false);
  console.print({{Colour::cyan, "Use 'CTRL+C' to go back from current menu or exit!"}});

  const PortList list = serial_devices(platform);
  console.print({{Colour::green, "\nAvailable devices:"}, {Colour::yellow, join(entries_told_apart(list))}});
  const std::vector<std::string> ports = list.ports();
  if (ports.empty()) {
    throw CommunicationFailure("no serial port found: check that the RS485 adapter is plugged in");
  }

  const std::string hint = "or press ENTER to use " + escape_controls(ports.front()) + ": ";
  console.print({{Colour::green, "\nEnter detected device index,"}, {Colour::green, hint}}, false);

  // Read from a pipe or a file, the line will not appear after the prompt;
  // without a line break the scan or a report would start on the prompt's line.
  const bool typed_at_terminal = platform.input.shows_typing();
  if (!typed_at_terminal) console.print({}, true);
  const auto line = platform.input.read_line();
  if (!line) {
    if (typed_at_terminal) console.write_plain("\n");  // end the prompt's line before the report
    throw CommunicationFailure("input ended before a port was chosen");
  }
  return ports[parse_port_choice(*line, ports.size())];
}

}  // namespace boardscan
