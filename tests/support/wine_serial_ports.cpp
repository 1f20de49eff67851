/*
 * Writes made-up serial ports into the registry and takes them out again. A device gets an
 * instance key, a parameters key and an entry under the COM-port interface, while a mapped port is
 * a single value in the port map. Both go through create_key, which notes each key it had to make;
 * the destructor works from those notes. Registry errors while adding throw.
 */
#include "support/wine_serial_ports.h"

#include <algorithm>
#include <stdexcept>

namespace boardscan::testing {

namespace {

const wchar_t* const device_map = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// GUID_DEVINTERFACE_COMPORT, and the Ports device class.
const std::wstring com_port_interface = L"{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::wstring ports_class = L"{4d36e978-e325-11ce-bfc1-08002be10318}";

std::string narrow(const std::wstring& text) {
  std::string out;
  // Used for error messages only, so losing characters beyond ASCII to '?' does no harm.
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void check(LONG result, const std::string& what) {
  if (result != ERROR_SUCCESS) throw std::runtime_error(what + ": error " + std::to_string(result));
}

// The size is in bytes and includes the closing null: "COM7" takes (4 + 1) * 2 = 10.
void set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
  check(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        "cannot set " + narrow(name));
}

// Closes the handle at the end of the scope, also when set_string throws.
struct Key {
  HKEY handle;
  ~Key() { RegCloseKey(handle); }
};

}  // namespace

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Goes down one part at a time, because a single call for the whole path would report only whether
// the last key was new. The caller must close the returned handle.
HKEY WineSerialPorts::create_key(const std::wstring& path) {
  HKEY key = HKEY_LOCAL_MACHINE;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further backslash, find gives npos; min cuts it to the path's end, and start = end
    // + 1 then ends the loop.
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    HKEY next = nullptr;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyExW(key, path.substr(start, end - start).c_str(), 0, nullptr,
                                        REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &next, &disposition);
    // Closed before the check, so that a failure leaves no parent handle open.
    if (key != HKEY_LOCAL_MACHINE) RegCloseKey(key);
    check(result, "cannot create HKLM\\" + narrow(path.substr(0, end)));
    // Keys that were there already are not noted, so the destructor does not delete them on their
    // own account.
    if (disposition == REG_CREATED_NEW_KEY) created_keys_.push_back(path.substr(0, end));
    key = next;
    start = end + 1;
  }
  return key;
}

void WineSerialPorts::add_device(const std::wstring& instance, const std::optional<std::wstring>& port_name,
                                 const std::optional<std::wstring>& friendly_name) {
  const std::wstring instance_id = L"ROOT\\BOARDSCAN_TEST\\" + instance;
  const std::wstring device_key = L"SYSTEM\\CurrentControlSet\\Enum\\" + instance_id;
  {
    const Key device{create_key(device_key)};
    set_string(device.handle, L"ClassGUID", ports_class);
    if (friendly_name) set_string(device.handle, L"FriendlyName", *friendly_name);
  }
  {
    // The key SetupDiOpenDevRegKey(DIREG_DEV) opens, made even without a
    // port name so that wine need not make it.
    const Key parameters{create_key(device_key + L"\\Device Parameters")};
    if (port_name) set_string(parameters.handle, L"PortName", *port_name);
  }
  // In this key's name the device path's backslashes are written as '#', so that they do not split
  // it into further keys.
  const Key listing{create_key(L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + com_port_interface +
                                     L"\\##?#ROOT#BOARDSCAN_TEST#" + instance + L"#" + com_port_interface)};
  set_string(listing.handle, L"DeviceInstance", instance_id);
}

void WineSerialPorts::add_mapped_port(const std::wstring& port_name) {
  const Key map{create_key(device_map)};
  const std::wstring value = L"\\Device\\BoardscanTest" + port_name;
  // Overwriting an existing value would lose it, and the destructor would then delete it.
  if (RegQueryValueExW(map.handle, value.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    throw std::runtime_error("the port map already names " + narrow(value));
  }
  set_string(map.handle, value.c_str(), port_name);
  mapped_values_.push_back(value);
}

WineSerialPorts::~WineSerialPorts() {
  // Deleted one by one, since the map key may have existed before and hold other ports.
  for (const std::wstring& value : mapped_values_) RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, device_map, value.c_str());
  // Newest first: a key made here may hold others made here, or made by wine.
  for (auto key = created_keys_.rbegin(); key != created_keys_.rend(); ++key) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key->c_str());
  }
}

}  // namespace boardscan::testing
