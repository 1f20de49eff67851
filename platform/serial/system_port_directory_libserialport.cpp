/*
 * Lists the machine's serial ports through libserialport and turns a failed listing into a
 * CommunicationFailure with the library's reason.
 */
#include <boardscan/platform/serial/system_port_directory.h>

#include <libserialport.h>

#include <memory>

#include <boardscan/platform/failures.h>

namespace boardscan {

namespace {
struct PortListDeleter {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};
}  // namespace

std::vector<SerialPortInfo> SystemPortDirectory::list_ports() {
  sp_port** raw_list = nullptr;
  if (sp_list_ports(&raw_list) != SP_OK) {
    char* message = sp_last_error_message();
    // Copied first, because the message is freed before the throw.
    std::string reason = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    throw CommunicationFailure("cannot list the serial ports: " + reason);
  }
  // From here the list is freed on every way out, exceptions included.
  std::unique_ptr<sp_port*, PortListDeleter> list(raw_list);

  std::vector<SerialPortInfo> ports;
  // The library ends the list with a null pointer.
  for (sp_port** port = list.get(); *port != nullptr; ++port) {
    const char* name = sp_get_port_name(*port);
    const char* description = sp_get_port_description(*port);
    if (name == nullptr) continue;
    ports.push_back({name, description != nullptr ? description : name});
  }
  return ports;
}

}  // namespace boardscan
