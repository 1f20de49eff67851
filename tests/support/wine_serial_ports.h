#pragma once
// Serial ports made up in wine's registry, for testing the Windows port list
// against wine's own SetupAPI: a COM-port device as SetupAPI finds it, and a
// port in the registry's map of created ports (HARDWARE\DEVICEMAP\SERIALCOMM).
//
// Every key made here is volatile, so none reaches the wine prefix on disk,
// even when a test dies half-way; and all that was made is removed again when
// the object goes, so later programs of the same wineserver do not see it.
// Never for real Windows: it writes to HKEY_LOCAL_MACHINE. Ask first.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace boardscan::testing {

// True when this program runs under wine, false on Windows itself.
bool running_under_wine();

class WineSerialPorts {
 public:
  WineSerialPorts() = default;
  WineSerialPorts(const WineSerialPorts&) = delete;
  WineSerialPorts& operator=(const WineSerialPorts&) = delete;
  ~WineSerialPorts();

  // A device of the Ports class with the COM-port interface, device instance
  // ROOT\BOARDSCAN_TEST\<instance>. Without a port name it has no PortName
  // value, without a friendly name no FriendlyName.
  void add_device(const std::wstring& instance, const std::optional<std::wstring>& port_name,
                  const std::optional<std::wstring>& friendly_name);
  // A port that only the registry's map knows.
  void add_mapped_port(const std::wstring& port_name);

 private:
  // Opens the key below HKEY_LOCAL_MACHINE, making each missing part of the
  // path volatile and remembering it.
  HKEY create_key(const std::wstring& path);

  std::vector<std::wstring> created_keys_;   // in the order made
  std::vector<std::wstring> mapped_values_;  // value names under SERIALCOMM
};

}  // namespace boardscan::testing
