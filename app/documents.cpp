#include "app/documents.h"

#include <boardscan/result_json.h>
#include <boardscan/result_csv.h>

namespace boardscan {

std::string document_text(OutputFormat format, const Report& report, bool identified) {
  if (const auto* listening = std::get_if<ListeningReport>(&report)) {
    // Listening has no table: the command line refuses --csv with it.
    return format == OutputFormat::json ? json_listening_report(*listening) : std::string();
  }
  const auto& scan = std::get<ScanReport>(report);
  if (format == OutputFormat::json) return json_report(scan);
  return csv_report(std::vector<ScanReport>{scan}, ScanRequests{identified});
}

std::string document_text(OutputFormat format, const std::vector<std::optional<Report>>& reports, bool identified) {
  std::vector<std::optional<ScanReport>> scans;
  std::vector<std::optional<ListeningReport>> listenings;
  bool listened = false;
  for (const std::optional<Report>& report : reports) {
    const auto* scan = report ? std::get_if<ScanReport>(&*report) : nullptr;
    const auto* listening = report ? std::get_if<ListeningReport>(&*report) : nullptr;
    scans.push_back(scan ? std::optional<ScanReport>(*scan) : std::nullopt);
    listenings.push_back(listening ? std::optional<ListeningReport>(*listening) : std::nullopt);
    listened = listened || listening;
  }
  if (format == OutputFormat::json) return listened ? json_listening_report(listenings) : json_report(scans);
  std::vector<ScanReport> rows;
  for (const auto& scan : scans) {
    if (scan) rows.push_back(*scan);
  }
  return csv_report(rows, ScanRequests{identified});
}

}  // namespace boardscan
