// The documents a scan's results make: the CSV table's fields as a
// spreadsheet and a terminal meet them, and the JSON report's time.

#include <boardscan/device_identification.h>
#include <boardscan/result_csv.h>
#include <boardscan/result_json.h>
#include <boardscan/scan.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace boardscan::testing {
namespace {

NodeResult identified(const std::string& vendor) {
  NodeResult result;
  result.address = 3;
  result.registers = {1, 0, 8, 8, 8};
  result.boards = {{BoardKind::analog_input, "00"}};
  DeviceIdentification identification;
  identification.kind = IdentificationKind::objects;
  identification.objects = {{0, vendor}, {1, "RIO-2"}, {2, "1.0"}};
  result.identification = identification;
  return result;
}

struct Field {
  const char* name;
  std::string vendor;  // as the node sent it
  std::string shown;   // as the table holds it
};

void PrintTo(const Field& f, std::ostream* os) { *os << f.name; }

class CsvField : public ::testing::TestWithParam<Field> {};

// No byte of a node reaches the table raw: control bytes (a terminal's
// title, its screen cleared, a line break) and bytes that are not UTF-8 are
// \xNN as on screen; commas and quotes are quoted as RFC 4180 says.
TEST_P(CsvField, IsEscapedAndQuoted) {
  const std::string table = csv_report({identified(GetParam().vendor)}, ScanRequests{true});
  EXPECT_EQ(table.substr(table.find('\n') + 1),
            "3,answered,,1,0,8,8,8,input 00,objects," + GetParam().shown + ",RIO-2,1.0,\n");
  for (const char c : table) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvField,
    ::testing::Values(Field{"plain", "Northwind Controls", "Northwind Controls"},
                      Field{"title_and_clear", "\x1b]0;owned\a\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
                      Field{"line_break", "two\r\nlines", "two\\x0D\\x0Alines"},
                      Field{"comma", "Smith, Jones", "\"Smith, Jones\""},
                      Field{"quote_and_escape", "say \"\x1b[31m\"", "\"say \"\"\\x1B[31m\"\"\""},
                      Field{"broken_utf8", "caf\xc3", "caf\\xC3"}, Field{"utf8", "Café", "Café"},
                      Field{"nul", std::string("a\0b", 3), "a\\x00b"}),
    [](const auto& info) { return std::string(info.param.name); });

ScanReport report_of(const std::string& device, LineSettings settings, std::vector<NodeResult> nodes) {
  ScanReport report{"0.1.0", device, std::nullopt, settings, std::move(nodes), std::nullopt, false, false};
  return report;
}

// Each row names its port and the line settings it was scanned at, one bus
// or several; the port is escaped as any field.
TEST(CsvTable, RowsNameTheirPortAndLineSettings) {
  LineSettings even;
  even.baud = 9600;
  even.parity = Parity::even;
  NodeResult silent;
  silent.address = 2;
  silent.failure = "no answer within 100 ms";
  silent.reason = FailureKind::no_answer;
  const std::string table =
      csv_report({report_of("/dev/ttyUSB0", LineSettings{}, {silent}), report_of("/dev/x\x1b[2J", even, {silent})},
                 ScanRequests{false});
  EXPECT_EQ(table,
            "port,settings,address,state,reason,register_0,register_1,register_2,register_3,register_4,boards\n"
            "/dev/ttyUSB0,19200 8N1,2,silent,no_answer,,,,,,\n"
            "/dev/x\\x1B[2J,9600 8E1,2,silent,no_answer,,,,,,\n");
}

// The report says when the scan began, in UTC, as ISO 8601 writes it.
TEST(JsonReport, SaysWhenTheScanBeganInUtc) {
  ScanReport report = report_of("/dev/ttyUSB0", LineSettings{}, {});
  EXPECT_FALSE(nlohmann::json::parse(json_report(report)).contains("started"));
  // 2026-12-01 13:03:07.9 UTC: seconds are not rounded up.
  report.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1796130187900LL));
  const auto document = nlohmann::json::parse(json_report(report));
  EXPECT_EQ(document["started"], "2026-12-01T13:03:07Z");
  report.started = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  EXPECT_EQ(nlohmann::json::parse(json_report(report))["started"], "1970-01-01T00:00:00Z");
}

// Several buses' reports are one array, null where a bus gave none.
TEST(JsonReport, SeveralBusesAreOneArray) {
  const auto array =
      nlohmann::json::parse(json_report(std::vector<std::optional<ScanReport>>{
          report_of("/dev/ttyUSB0", LineSettings{}, {}), std::nullopt}));
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], nlohmann::json::parse(json_report(report_of("/dev/ttyUSB0", LineSettings{}, {}))));
  EXPECT_TRUE(array[1].is_null());
}

}  // namespace
}  // namespace boardscan::testing
