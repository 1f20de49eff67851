/*
 * Prints a failure as a red label, set by the overload its type selects, followed by its what()
 * text passed through escape_controls.
 */
#include "app/failure_report.h"

#include "terminal/quoted_text.h"

namespace boardscan {

void report_failure(ColourConsole& console, const CommunicationFailure& failure) {
  console.print({{Colour::red, "Timeout error!"}, {Colour::standard, escape_controls(failure.what())}});
}

void report_failure(ColourConsole& console, const InvalidValueFailure& failure) {
  console.print({{Colour::red, "Register operation error!"}, {Colour::standard, escape_controls(failure.what())}});
}

}  // namespace boardscan
