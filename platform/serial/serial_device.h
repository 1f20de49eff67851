#pragma once
// Operating-system part of the Modbus master's port handling; one
// implementation per system.

#include <modbus.h>

#include <string>

namespace boardscan {

// The errno value that says why the last libmodbus call failed. libmodbus
// sets errno for what it detects itself; for a failure of the system
// underneath, Windows leaves the reason elsewhere. Clear errno before the call.
int last_failure_number();

// The name libmodbus must be given to open the port the user knows as `device`.
std::string native_device_name(const std::string& device);

// Holds the open port for this process alone, so that no other program
// talks on the bus in between; and gives it back before it is closed.
// Returns 0, or EBUSY when another program holds the port already.
int claim_port(modbus_t* context);
void release_port(modbus_t* context);

}  // namespace boardscan
