#pragma once
// Who a node says it is: Read Device Identification's objects, or Report
// Server ID's bytes, and the asking of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boardscan/library.h>
#include <boardscan/modbus_master.h>

namespace boardscan {

// One object of a node's device identification: its id (0 VendorName,
// 1 ProductCode, 2 MajorMinorRevision, ...) and its value as the node sent it.
struct IdentificationObject {
  int id = 0;
  std::string value;
  bool operator==(const IdentificationObject&) const = default;
};

// The object's name: VendorName, ProductCode, MajorMinorRevision, VendorUrl,
// ProductName, ModelName, UserApplicationName for ids 0 to 6, "0xNN" for
// the others. object_id_of_name reads either back; none for another name.
BOARDSCAN_API std::string identification_object_name(int id);
BOARDSCAN_API std::optional<int> object_id_of_name(const std::string& name);

// What a node said of itself when asked (--identify).
enum class IdentificationKind {
  objects,    // it answered Read Device Identification (function 43): `objects`
  server_id,  // it refused that, and answered Report Server ID (function 17): `server_id`
  none,       // it refused both, or the master cannot ask
  failed,     // no usable answer: `failure` says why; the objects read before it are kept
};

struct DeviceIdentification {
  IdentificationKind kind = IdentificationKind::none;
  std::vector<IdentificationObject> objects;  // in the order the node sent them, each id once
  std::vector<std::uint8_t> server_id;        // what follows function 17's byte count
  std::string failure;                        // why, for `failed`
  bool operator==(const DeviceIdentification&) const = default;
};

// Asks `node` who it is: Read Device Identification of the basic objects
// (read code 1), following "more follows" to the next object until the node
// says it is done; when it refuses function 43 (exception 1), Report Server
// ID. Each answer costs one exchange. A node that refuses both, or a master
// that cannot ask (InvalidValueFailure), gives `none`; no answer, or one
// that cannot be read, gives `failed`. Never throws a CommunicationFailure.
BOARDSCAN_API DeviceIdentification identify_node(ModbusNode& node);

}  // namespace boardscan
