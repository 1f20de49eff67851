#pragma once

#include <boardscan/colour_console.h>
#include <boardscan/failures.h>

namespace boardscan {

// One red line that names the failure class, then the failure's description.
void report_failure(ColourConsole& console, const CommunicationFailure& failure);
void report_failure(ColourConsole& console, const InvalidValueFailure& failure);

}  // namespace boardscan
