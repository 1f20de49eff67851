#pragma once
// A scan's nodes as a CSV table, for spreadsheets.

#include <cstddef>
#include <string>
#include <vector>

#include <boardscan/bus_health.h>
#include <boardscan/library.h>
#include <boardscan/register_map.h>
#include <boardscan/result_json.h>
#include <boardscan/scan.h>

namespace boardscan {

// The registers a row of csv_report holds: input registers 0 to 4.
inline constexpr std::size_t csv_register_count = 5;

// One row per address asked, in the order of `nodes`, after a header:
//   address,state,reason,register_0,register_1,register_2,register_3,register_4,boards
//   1,answered,,2,1,4,8,8,"input 00, output 01"
//   2,silent,no_answer,,,,,,
// "state" is "answered" or "silent"; "reason" the silent address's
// FailureKind, named as json_report names it; "boards" those registers 1 to
// 4 describe, in register order ("input 00, output 01"), empty for none.
// When the scan identified the nodes (`requests.identify`; without
// `requests`, when a node was identified), five more columns:
//   ...,boards,identification,vendor_name,product_code,revision,server_id
//   ...,"input 00, output 01",objects,ACME,RIO-2,1.0,
// "identification" is its kind as json_report names it, then the basic
// objects' values and Report Server ID's bytes in hexadecimal, each empty
// where there is none.
// A node's bytes may be anything: control bytes (line breaks included) and
// bytes that are not UTF-8 are written as \xNN, as on screen. Fields are
// then quoted as RFC 4180 says (a field with a comma or a double quote in
// double quotes, each inner double quote doubled); each row ends with a line
// break.
BOARDSCAN_API std::string csv_report(const std::vector<NodeResult>& nodes);
BOARDSCAN_API std::string csv_report(const std::vector<NodeResult>& nodes, const ScanRequests& requests);
// With requests.retries above 0 a last column, "tries", says how many
// times each address was asked.

// Repeated scans, one row per address heard, after a header:
//   address,asked,answered,no_answer,exception,garbled,broke_off,wrong_count,late_answer,
//   other_traffic,port,unknown,min_ms,median_ms,p99_ms,max_ms,changed_registers
//   3,22,18,0,0,4,0,0,0,0,0,0,5.1,5.3,6.0,6.2,"1, 3"
// the failures counted by kind, answer times in ms (empty without answers).
BOARDSCAN_API std::string csv_health_report(const BusHealth& health);

// The nodes of one scan or more (ScanReport, result_json.h) as one table,
// each row after its port and the line settings it was scanned at
// ("19200 8N1"), in the order given, fields as above:
//   port,settings,address,state,reason,register_0,...
//   /dev/ttyUSB0,19200 8N1,1,answered,,2,1,4,8,8,"input 00, output 01"
BOARDSCAN_API std::string csv_report(const std::vector<ScanReport>& reports, const ScanRequests& requests);

// The register maps of --map, one row per block, unknown range or function
// refused, every port's in one table:
// port,address,function,first,last,count,state,reason
// state: "block", "unknown" (reason: the failure's kind and text) or
// "absent" (exception 1; first, last and count empty).
BOARDSCAN_API std::string csv_map_report(const std::vector<MapReport>& reports);

}  // namespace boardscan
