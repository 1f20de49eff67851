#pragma once
// What the master saw of an exchange, as a program sees it
// (RealPlatform::observe_exchanges) and a technician reads it in a trace
// (exchange_text, modbus_master.h).

#include <boardscan/exchange_record.h>
#include "rtu/rtu_master.h"

namespace boardscan {

// The frames heard before the request, then those after it, in one list.
ExchangeRecord exchange_record(const RtuExchange& exchange);

}  // namespace boardscan
