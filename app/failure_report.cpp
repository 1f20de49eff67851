#include "app/failure_report.h"

namespace boardscan {

void report_failure(ColourConsole& console, const CommunicationFailure& failure) {
  console.print({{Colour::red, "Timeout error!"}, {Colour::standard, failure.what()}});
}

void report_failure(ColourConsole& console, const InvalidValueFailure& failure) {
  console.print({{Colour::red, "Register operation error!"}, {Colour::standard, failure.what()}});
}

}  // namespace boardscan
