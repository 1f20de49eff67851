/*
 * Turns the modes' reports into the text of a JSON or CSV document, which the caller gets as a
 * string. The kind of report held in the variant picks the writer. For several buses the reports
 * are first sorted by kind into lists that keep each bus's position, from which JSON is made
 * directly, while CSV takes only the entries that are filled.
 */
#include "app/documents.h"

#include <boardscan/result_json.h>
#include <boardscan/result_csv.h>

#include <algorithm>

namespace boardscan {

std::string document_text(OutputFormat format, const Report& report, bool identified) {
  if (const auto* listening = std::get_if<ListeningReport>(&report)) {
    // Listening has no table: the command line refuses --csv with it.
    return format == OutputFormat::json ? json_listening_report(*listening) : std::string();
  }
  if (const auto* map = std::get_if<MapReport>(&report)) {
    return format == OutputFormat::json ? json_map_report(*map) : csv_map_report({*map});
  }
  // std::get throws on another alternative, so the listening and map cases must have returned
  // before this.
  const auto& scan = std::get<ScanReport>(report);
  if (format == OutputFormat::json) return json_report(scan);
  // Repeated scans make the table of each address's health.
  if (scan.health) return csv_health_report(*scan.health);
  return csv_report(std::vector<ScanReport>{scan}, ScanRequests{identified, scan.retries});
}

std::string document_text(OutputFormat format, const std::vector<std::optional<Report>>& reports, bool identified) {
  std::vector<std::optional<MapReport>> maps;
  bool mapped = false;
  for (const std::optional<Report>& report : reports) {
    const auto* map = report ? std::get_if<MapReport>(&*report) : nullptr;
    // A bus without a map report still gets an empty entry, so that index i stays bus i in the
    // JSON array.
    maps.push_back(map ? std::optional<MapReport>(*map) : std::nullopt);
    mapped = mapped || map;
  }
  if (mapped) {
    if (format == OutputFormat::json) return json_map_report(maps);
    std::vector<MapReport> rows;
    for (const auto& map : maps) {
      if (map) rows.push_back(*map);
    }
    return csv_map_report(rows);
  }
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
  int retries = 0;
  for (const auto& scan : scans) {
    if (!scan) continue;
    rows.push_back(*scan);
    // One ScanRequests describes the whole table, so it takes the largest count: buses with 0 and
    // 2 retries give 2.
    retries = std::max(retries, scan->retries);
  }
  return csv_report(rows, ScanRequests{identified, retries});
}

}  // namespace boardscan
