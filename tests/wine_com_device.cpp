// wine_com_device PORT DESCRIPTION: makes up a COM-port device that wine's
// SetupAPI lists, with PORT as its port name and DESCRIPTION as its friendly
// name, for a scan through SetupAPI under wine. Prints "ready" once the
// device is there and keeps it until its standard input ends; then removes it.
// Refuses to run on Windows itself.

#include <iostream>
#include <string>

#include "support/wine_serial_ports.h"

namespace {

std::wstring wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using boardscan::testing::WineSerialPorts;
  if (argc != 3) {
    std::cerr << "usage: wine_com_device PORT DESCRIPTION\n";
    return 2;
  }
  if (!boardscan::testing::running_under_wine()) {
    std::cerr << "wine_com_device: runs under wine only; it writes to the machine's registry\n";
    return 2;
  }
  try {
    WineSerialPorts ports;
    ports.add_device(wide(argv[1]), wide(argv[1]), wide(argv[2]));
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& failure) {
    std::cerr << "wine_com_device: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
