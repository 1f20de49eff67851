#include "serial/system_port_directory.h"

#include <libserialport.h>

#include <memory>

#include <boardscan/failures.h>
#include "serial/port_name_order.h"
#ifdef __linux__
#include "serial/sysfs_ports.h"
#endif

namespace boardscan {

#ifdef __linux__

// libserialport's sp_list_ports opens the 8250 driver's ports; sysfs tells
// the same without touching a line, in the order of the names. The description still comes from
// libserialport, which reads it from sysfs.
std::vector<SerialPortInfo> SystemPortDirectory::list_ports() {
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : sysfs_serial_ports()) {
    sp_port* port = nullptr;
    const char* description = nullptr;
    if (sp_get_port_by_name(name.c_str(), &port) == SP_OK) description = sp_get_port_description(port);
    ports.push_back({name, description != nullptr && *description != '\0' ? description : name});
    sp_free_port(port);
  }
  return ports;
}

#else

namespace {
struct PortListDeleter {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};
}  // namespace

std::vector<SerialPortInfo> SystemPortDirectory::list_ports() {
  sp_port** raw_list = nullptr;
  if (sp_list_ports(&raw_list) != SP_OK) {
    char* message = sp_last_error_message();
    std::string reason = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    throw CommunicationFailure("cannot list the serial ports: " + reason);
  }
  std::unique_ptr<sp_port*, PortListDeleter> list(raw_list);

  std::vector<SerialPortInfo> ports;
  for (sp_port** port = list.get(); *port != nullptr; ++port) {
    const char* name = sp_get_port_name(*port);
    const char* description = sp_get_port_description(*port);
    if (name == nullptr) continue;
    ports.push_back({name, description != nullptr ? description : name});
  }
  sort_by_name(ports);
  return ports;
}

#endif

}  // namespace boardscan
