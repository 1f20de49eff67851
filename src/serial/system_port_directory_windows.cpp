/*
 * Collects the serial ports of a Windows machine from two sources and hands both lists to
 * windows_port_list, whose result is what the caller gets. SetupAPI supplies port names with
 * descriptions; the registry's device map supplies bare names. A source that cannot be opened
 * counts as an empty list and raises no error. Text is read as UTF-16 and leaves as UTF-8.
 */
#include "serial/system_port_directory.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <string>

#include "serial/windows_port_list.h"

namespace boardscan {

namespace {

// The device interface class of serial ports (GUID_DEVINTERFACE_COMPORT).
const GUID com_port_interface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // Called without a buffer, the conversion only returns the number of bytes needed. Empty text is
  // dealt with above because the call fails for a length of 0.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// A string value of a registry key, without the terminating zero(s).
std::wstring string_value(HKEY key, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD type = 0;
  // One character is held back, so 510 of the 512 bytes are offered: registry strings may be
  // stored without a terminator, and the last zero of the buffer then still ends the text. A
  // longer value fails the query and comes back as empty.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return buffer;
}

std::vector<SerialPortInfo> ports_from_setupapi() {
  std::vector<SerialPortInfo> ports;
  HDEVINFO devices = SetupDiGetClassDevsW(&com_port_interface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (devices == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // Failure is reported here as INVALID_HANDLE_VALUE, not as null. One device without a readable
    // key does not end the listing.
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring name = string_value(key, L"PortName");
    RegCloseKey(key);
    if (name.empty()) continue;
    wchar_t friendly[256] = {};
    const bool described = SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                             reinterpret_cast<BYTE*>(friendly),
                                                             sizeof friendly - sizeof(wchar_t), nullptr) &&
                           friendly[0] != L'\0';
    // A device without a friendly name is described by its port name.
    ports.push_back({utf8(name), utf8(described ? friendly : name)});
  }
  SetupDiDestroyDeviceInfoList(devices);
  return ports;
}

// The names of the serial ports the drivers have created, SetupAPI devices or
// not: older drivers (and wine) create ports SetupAPI does not list.
std::vector<std::string> port_names_from_device_map() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    // Both sizes are set anew for each value because the call overwrites them with the lengths
    // found. This one counts characters, data_size counts bytes.
    DWORD name_size = 256;
    wchar_t data[256] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, value_name, &name_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    // The port's name is the data of the value; the value's own name is not used.
    names.push_back(utf8(data));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

std::vector<SerialPortInfo> SystemPortDirectory::list_ports() {
  return windows_port_list(ports_from_setupapi(), port_names_from_device_map());
}

}  // namespace boardscan
