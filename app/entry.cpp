#include "app/entry.h"

#include "app/failure_report.h"
#include "console/port_choice.h"
#include "scan/node_scan.h"

namespace boardscan {

int run_boardscan(Platform& platform) {
  try {
    const std::string PORT = request_info(platform);
    scan_system_config(PORT, platform);
  } catch (const CommunicationFailure& failure) {
    report_failure(platform.console, failure);
  } catch (const InvalidValueFailure& failure) {
    report_failure(platform.console, failure);
  }
  return 0;
}

}  // namespace boardscan
