#include "app/command_line.h"

#include "platform/rtu/rtu_master.h"

namespace boardscan {

namespace {

void print_usage(std::ostream& out) {
  out << "usage: boardscan [--help | --version]\n"
         "\n"
         "Lists the serial ports, asks which one leads to the RS485 bus, then reads\n"
         "input registers 0 to 4 (Modbus RTU, function code 4) of slave addresses\n"
         "1 to 16 and shows, for every node that answers, its registers and the\n"
         "analog input and output boards it carries. It never writes to a node.\n"
         "\n"
         "Line: "
      << LineSettings{}.baud
      << " baud, 8 data bits, no parity, 1 stop bit; an address that has not\n"
         "answered within "
      << LineSettings{}.response_timeout.count()
      << " ms is reported silent.\n"
         "\n"
         "Exit status: 0 after a scan and after a reported failure (no port, a typed\n"
         "line that is not a port number); 2 for a command-line argument it does\n"
         "not know.\n";
}

}  // namespace

std::optional<int> answer_command_line(const std::vector<std::string>& arguments, std::ostream& out) {
  if (arguments.empty()) return std::nullopt;
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out << "boardscan " << BOARDSCAN_VERSION << "\n";
    return 0;
  }
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    print_usage(out);
    return 0;
  }
  for (const std::string& argument : arguments) {
    if (argument != "--help" && argument != "-h" && argument != "--version") {
      out << "boardscan: unknown argument '" << argument << "'\n\n";
      break;
    }
  }
  print_usage(out);
  return 2;
}

}  // namespace boardscan
