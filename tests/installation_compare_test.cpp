// An installation against its plan: which addresses differ, and which
// documents can be a plan.

#include <boardscan/boards.h>
#include <boardscan/device_identification.h>
#include <boardscan/scan.h>
#include <boardscan/installation_plan.h>
#include <boardscan/result_json.h>

#include <gtest/gtest.h>

namespace boardscan::testing {
namespace {

using namespace std::string_view_literals;

// in00 and in01 differ only in address, in01 and out01 only in kind, so a case can change one
// property of a board at a time.
const BoardReport in00{BoardKind::analog_input, "00"};
const BoardReport in01{BoardKind::analog_input, "01"};
const BoardReport out01{BoardKind::analog_output, "01"};

// The register values are fixed and not derived from the boards, so a case states the board list
// it wants directly. Failure, reason and identification keep their defaults;
// scan_without_identification relies on that to show that a planned identification is not compared
// when the scan brought none.
NodeResult answered(int address, std::vector<BoardReport> boards) {
  NodeResult result;
  result.address = address;
  result.registers = {1, 8, 8, 8, 8};
  result.boards = std::move(boards);
  return result;
}

// Text and reason are set together, but only the reason comes back in a difference: a planned node
// that stays silent is expected with FailureKind::no_answer, while the text appears in no expected
// difference.
NodeResult silent(int address) {
  NodeResult result;
  result.address = address;
  result.failure = "no answer within 100 ms";
  result.reason = FailureKind::no_answer;
  return result;
}

// Starts from silent() because that fills in the failure text; appending through an empty optional
// would be undefined. In the expected differences only the reason sets a late node apart from a
// silent one.
NodeResult late(int address) {
  NodeResult result = silent(address);
  *result.failure += "; its answer came after the time-out, heard after the last address";
  result.reason = FailureKind::late_answer;
  return result;
}

using Boards = std::optional<std::vector<BoardReport>>;

// The initializers are positional: kind, objects, server id bytes, failure text. A new field in
// the middle of the struct would shift them here, in server_id() and in not_read.
DeviceIdentification objects(std::vector<IdentificationObject> read) {
  return {IdentificationKind::objects, std::move(read), {}, {}};
}
// Takes raw bytes, whereas a difference shows them as upper-case hexadecimal with two digits each:
// {1, 0xff} is expected as "01FF" and {1, 0x00} as "0100".
DeviceIdentification server_id(std::vector<std::uint8_t> bytes) {
  return {IdentificationKind::server_id, {}, std::move(bytes), {}};
}
// Differs from rio_1_1 only in object 2, so comparing the two yields a single entry,
// "MajorMinorRevision" from "1.0" to "1.1". Objects 0 and 1 are the ones that differences call
// VendorName and ProductCode.
const DeviceIdentification rio_1_0 = objects({{0, "Northwind"}, {1, "RIO-2"}, {2, "1.0"}});
const DeviceIdentification rio_1_1 = objects({{0, "Northwind"}, {1, "RIO-2"}, {2, "1.1"}});
// Not the same as std::nullopt in a plan. This value says the node had no identification, so
// finding a VendorName later is a difference; std::nullopt says nothing, so whatever is found is
// accepted.
const DeviceIdentification no_identification{};
// The two sides treat this value differently. Found against rio_1_0, it makes all three planned
// objects count as gone; as the plan's value it gives no difference, because a plan that holds a
// failed read states nothing to compare with.
const DeviceIdentification not_read{IdentificationKind::failed, {}, {}, "no answer within 100 ms"};

// The board is the same in00 that planned() expects, so a case built from this pair can differ
// only in the identification.
NodeResult identified(int address, DeviceIdentification identification) {
  NodeResult result = answered(address, {in00});
  result.identification = std::move(identification);
  return result;
}

ExpectedNode planned(int address, std::optional<DeviceIdentification> identification) {
  return {address, {in00}, std::move(identification)};
}

// Both board lists are filled in although they are equal: a node that answered is reported with
// its planned and its found boards even when only its identification changed. The reason keeps its
// default, as the node did answer.
NodeDifference identification_changed(int address, std::vector<IdentificationDifference> changed) {
  return {address, Boards{{in00}}, Boards{{in00}}, std::move(changed)};
}

// One comparison: a plan, the scan results held against it, and the differences that must come
// out. Fields left out of a difference's braces keep their defaults and are compared as such.
struct CompareCase {
  const char* name;
  std::vector<ExpectedNode> expected;
  std::vector<NodeResult> found;
  // In ascending address order, because the test compares by position.
  std::vector<NodeDifference> differences;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter,
// in place of a dump of the object's bytes.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// Board lists compare as vectors, so their order counts. The reason counts too: a case that leaves
// it out, such as planned_beyond_the_scanned_addresses, thereby requires that none is reported for
// an address the scan did not cover.
bool operator==(const NodeDifference& a, const NodeDifference& b) {
  return a.address == b.address && a.expected == b.expected && a.found == b.found &&
         a.identification == b.identification && a.reason == b.reason;
}

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, NamesEachAddressThatDiffers) {
  const auto differences = compare_installation(GetParam().expected, GetParam().found);
  // Ends the test on a wrong count, since the loop below indexes both lists with the same i and
  // would run past the end of the shorter one.
  ASSERT_EQ(differences.size(), GetParam().differences.size());
  for (std::size_t i = 0; i < differences.size(); ++i) EXPECT_TRUE(differences[i] == GetParam().differences[i]) << i;
}

// In three_in_address_order the plan lists 9 before 1, yet the result runs 1, 9, 12: node 1 has
// another board, node 9 is silent and carries its reason, node 12 is found but not planned. Silent
// addresses that no plan names yield nothing. std::nullopt means a side has no node there, while
// an empty vector means a node without boards, which is why that vector is spelled out. Within one
// node, changed objects come in the order of their ids, then the server id.
INSTANTIATE_TEST_SUITE_P(
    Installations, Compare,
    ::testing::Values(
        CompareCase{"as_planned", {{1, {in00, out01}}, {3, {}}}, {answered(1, {in00, out01}), silent(2), answered(3, {})}, {}},
        CompareCase{"nothing_planned_nothing_found", {}, {silent(1), silent(2)}, {}},
        CompareCase{"planned_node_silent", {{2, {in00}}}, {silent(1), silent(2)},
                    {{2, Boards{{in00}}, std::nullopt, {}, FailureKind::no_answer}}},
        CompareCase{"planned_node_late", {{2, {in00}}}, {silent(1), late(2)},
                    {{2, Boards{{in00}}, std::nullopt, {}, FailureKind::late_answer}}},
        CompareCase{"node_not_planned", {}, {answered(4, {})}, {{4, std::nullopt, Boards{std::vector<BoardReport>{}}}}},
        CompareCase{"board_changed", {{1, {in00, out01}}}, {answered(1, {in00, in01})},
                    {{1, Boards{{in00, out01}}, Boards{{in00, in01}}}}},
        CompareCase{"boards_in_another_order", {{1, {in00, out01}}}, {answered(1, {out01, in00})},
                    {{1, Boards{{in00, out01}}, Boards{{out01, in00}}}}},
        CompareCase{"board_missing", {{1, {in00, out01}}}, {answered(1, {in00})},
                    {{1, Boards{{in00, out01}}, Boards{{in00}}}}},
        CompareCase{"planned_beyond_the_scanned_addresses", {{20, {in00}}}, {silent(1)},
                    {{20, Boards{{in00}}, std::nullopt}}},
        CompareCase{"three_in_address_order", {{9, {in00}}, {1, {in00}}}, {answered(1, {in01}), silent(9), answered(12, {})},
                    {{1, Boards{{in00}}, Boards{{in01}}},
                     {9, Boards{{in00}}, std::nullopt, {}, FailureKind::no_answer},
                     {12, std::nullopt, Boards{std::vector<BoardReport>{}}}}},
        CompareCase{"identified_as_planned", {planned(1, rio_1_0)}, {identified(1, rio_1_0)}, {}},
        CompareCase{"revision_changed", {planned(1, rio_1_0)}, {identified(1, rio_1_1)},
                    {identification_changed(1, {{"MajorMinorRevision", "1.0", "1.1"}})}},
        CompareCase{"revision_and_boards_changed", {planned(1, rio_1_0)},
                    {[] {
                      // identified() puts in in00, so the board is replaced afterwards. Both
                      // changes must arrive in one difference for node 1, not in two entries.
                      NodeResult result = identified(1, rio_1_1);
                      result.boards = {in01};
                      return result;
                    }()},
                    {{1, Boards{{in00}}, Boards{{in01}}, {{"MajorMinorRevision", "1.0", "1.1"}}}}},
        CompareCase{"plan_without_identification", {planned(1, std::nullopt)}, {identified(1, rio_1_1)}, {}},
        CompareCase{"scan_without_identification", {planned(1, rio_1_0)}, {answered(1, {in00})}, {}},
        CompareCase{"object_gone_and_object_new", {planned(1, objects({{0, "Northwind"}, {1, "RIO-2"}}))},
                    {identified(1, objects({{0, "Northwind"}, {2, "1.0"}}))},
                    {identification_changed(1, {{"ProductCode", "RIO-2", std::nullopt},
                                                {"MajorMinorRevision", std::nullopt, "1.0"}})}},
        CompareCase{"identification_where_none_was", {planned(1, no_identification)}, {identified(1, objects({{0, "A"}}))},
                    {identification_changed(1, {{"VendorName", std::nullopt, "A"}})}},
        CompareCase{"none_as_planned", {planned(1, no_identification)}, {identified(1, no_identification)}, {}},
        CompareCase{"server_id_changed", {planned(1, server_id({1, 0xff}))}, {identified(1, server_id({1, 0x00}))},
                    {identification_changed(1, {{"server_id", "01FF", "0100"}})}},
        CompareCase{"objects_instead_of_a_server_id", {planned(1, server_id({1}))}, {identified(1, objects({{1, "P"}}))},
                    {identification_changed(1, {{"ProductCode", std::nullopt, "P"}, {"server_id", "01", std::nullopt}})}},
        CompareCase{"not_read_now", {planned(1, rio_1_0)}, {identified(1, not_read)},
                    {identification_changed(1, {{"VendorName", "Northwind", std::nullopt},
                                                {"ProductCode", "RIO-2", std::nullopt},
                                                {"MajorMinorRevision", "1.0", std::nullopt}})}},
        CompareCase{"plan_not_read_says_nothing", {planned(1, not_read)}, {identified(1, rio_1_1)}, {}},
        // A report holds bytes that are not UTF-8 as U+FFFD.
        CompareCase{"broken_utf8_as_reported", {planned(1, objects({{0, "A\xEF\xBF\xBD"}}))},
                    {identified(1, objects({{0, "A\xff"}}))}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One document and the verdict on it. The message is matched whole, so rewording one in the reader
// means changing it here as well.
struct PlanCase {
  const char* name;
  // A view carries its own length, where a const char* would end at the first NUL. With the sv
  // suffix, the case nul_alone_after_the_document is 14 characters long: 13 of JSON and the NUL
  // itself.
  std::string_view text;  // with a NUL byte where the case holds one
  const char* mistake;  // empty when the text is a plan
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Fixture of the parameterised test only, which runs as Documents/Plan. The plain TEST(Plan, ...)
// tests further down share the name but do not use this class.
class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, IsAReportOrSaysWhyNot) {
  // Building the string from the view copies by length, so an embedded NUL and the text after it
  // reach the reader.
  const auto read = read_expected_installation(std::string(GetParam().text));
  // Null when the variant holds a plan; the comparison then uses "", which is what a case for a
  // valid document expects.
  const std::string* mistake = std::get_if<std::string>(&read);
  EXPECT_EQ(mistake ? *mistake : "", GetParam().mistake);
}

// Limits are tested from both sides where that matters: node address 247 passes, 0 and 248 do not.
// A node without "boards" is accepted when it carries a failure, as a silent address in a report
// does, and refused in no_boards, where it has neither. The two bad server ids fail for different
// reasons: "0FF" has an odd number of digits, "0G" has an even number but a character that is not
// hexadecimal. Messages about a node start with its address, those about a setting with
// "settings:".
INSTANTIATE_TEST_SUITE_P(
    Documents, Plan,
    ::testing::Values(
        PlanCase{"hand_written", R"({"nodes": [{"address": 1, "boards": [{"kind": "input", "address": "00"}]}]})", ""},
        PlanCase{"node_without_boards", R"({"nodes": [{"address": 247, "boards": []}]})", ""},
        PlanCase{"silent_address_of_a_report", R"({"tool": {}, "nodes": [{"address": 2, "failure": "x", "reason": "port"}]})", ""},
        PlanCase{"empty_list", R"({"nodes": []})", ""},
        PlanCase{"not_json", R"({"nodes": [)", "not JSON"},
        PlanCase{"empty_file", "", "not JSON"},
        PlanCase{"a_list", "[1, 2]", R"(no "nodes" list: not a boardscan report)"},
        PlanCase{"nodes_not_a_list", R"({"nodes": 3})", R"(no "nodes" list: not a boardscan report)"},
        PlanCase{"address_zero", R"({"nodes": [{"address": 0, "boards": []}]})", "node address 0 is outside 1 to 247"},
        PlanCase{"address_248", R"({"nodes": [{"address": 248, "boards": []}]})", "node address 248 is outside 1 to 247"},
        PlanCase{"address_text", R"({"nodes": [{"address": "1", "boards": []}]})", R"(every node needs a whole-number "address")"},
        PlanCase{"address_fraction", R"({"nodes": [{"address": 1.5, "boards": []}]})", R"(every node needs a whole-number "address")"},
        PlanCase{"twice", R"({"nodes": [{"address": 1, "boards": []}, {"address": 1, "boards": []}]})", "node 1 is listed twice"},
        PlanCase{"no_boards", R"({"nodes": [{"address": 4}]})", R"(node 4: no "boards" list)"},
        PlanCase{"boards_not_a_list", R"({"nodes": [{"address": 4, "boards": {}}]})", R"(node 4: "boards" is not a list)"},
        PlanCase{"board_kind", R"({"nodes": [{"address": 4, "boards": [{"kind": "relay", "address": "00"}]}]})",
                 R"(node 4: a board's "kind" is "input" or "output")"},
        PlanCase{"board_address", R"({"nodes": [{"address": 4, "boards": [{"kind": "input", "address": 1}]}]})",
                 R"(node 4: a board's "address" is "00", "01", "10" or "11")"},
        PlanCase{"board_incomplete", R"({"nodes": [{"address": 4, "boards": [{"kind": "input"}]}]})",
                 R"(node 4: a board needs a "kind" and an "address")"},
        PlanCase{"trailing_text", R"({"nodes": []} x)", "not JSON"},
        // The parser alone would stop at a NUL byte and take the rest for the end.
        PlanCase{"nul_after_the_document", "{\"nodes\": []}\0{\"nodes\": 3}"sv, "not JSON"},
        PlanCase{"nul_alone_after_the_document", "{\"nodes\": []}\0"sv, "not JSON"},
        PlanCase{"some_settings", R"({"settings": {"baud": 9600}, "nodes": []})", ""},
        PlanCase{"settings_not_an_object", R"({"settings": [9600], "nodes": []})", R"("settings" is not an object)"},
        PlanCase{"settings_baud_text", R"({"settings": {"baud": "9600"}, "nodes": []})",
                 R"(settings: "baud" is a whole number of baud)"},
        PlanCase{"settings_baud_zero", R"({"settings": {"baud": 0}, "nodes": []})",
                 R"(settings: "baud" is a whole number of baud)"},
        PlanCase{"settings_seven_data_bits", R"({"settings": {"data_bits": 7}, "nodes": []})",
                 R"(settings: "data_bits" is 8, the only character size boardscan drives)"},
        PlanCase{"settings_parity", R"({"settings": {"parity": "mark"}, "nodes": []})",
                 R"(settings: "parity" is "none", "even" or "odd")"},
        PlanCase{"settings_stop_bits", R"({"settings": {"stop_bits": 1.5}, "nodes": []})",
                 R"(settings: "stop_bits" is 1 or 2)"},
        PlanCase{"settings_timeout", R"({"settings": {"timeout_ms": 60001}, "nodes": []})",
                 R"(settings: "timeout_ms" is a whole number from 1 to 60000)"},
        PlanCase{"identification", R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "objects",
                 "objects": {"VendorName": "A", "0x80": "B"}}}]})", ""},
        PlanCase{"identification_without_kind", R"({"nodes": [{"address": 1, "boards": [], "identification": {}}]})",
                 R"(node 1: identification: needs a "kind")"},
        PlanCase{"identification_kind", R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "x"}}]})",
                 R"(node 1: identification: "kind" is "objects", "server_id", "none" or "failed")"},
        PlanCase{"identification_object_name",
                 R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "objects",
                 "objects": {"Vendor": "A"}}}]})",
                 R"(node 1: identification: no object is named "Vendor")"},
        PlanCase{"identification_object_not_text",
                 R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "objects",
                 "objects": {"VendorName": 1}}}]})",
                 R"(node 1: identification: object "VendorName" is not text)"},
        PlanCase{"identification_objects_not_an_object",
                 R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "objects", "objects": []}}]})",
                 R"(node 1: identification: "objects" is not an object)"},
        PlanCase{"server_id_missing", R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "server_id"}}]})",
                 R"(node 1: identification: a server id needs its "server_id")"},
        PlanCase{"server_id_odd_digits",
                 R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "server_id", "server_id": "0FF"}}]})",
                 R"(node 1: identification: "server_id" is bytes in hexadecimal, two digits each)"},
        PlanCase{"server_id_not_hex",
                 R"({"nodes": [{"address": 1, "boards": [], "identification": {"kind": "server_id", "server_id": "0G"}}]})",
                 R"(node 1: identification: "server_id" is bytes in hexadecimal, two digits each)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The output comes before the input in the document and must stay there. A reader that sorted the
// boards would break compare_installation(), for which the same boards in another order are a
// difference.
TEST(Plan, KeepsTheBoardsInTheirOrder) {
  const auto read = read_expected_installation(
      R"({"nodes": [{"address": 3, "boards": [{"kind": "output", "address": "01"}, {"kind": "input", "address": "00"}]}]})");
  // std::get throws if the reader returned a mistake instead, which fails the test at this point.
  const auto& nodes = std::get<ExpectedInstallation>(read).nodes;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].address, 3);
  EXPECT_EQ(nodes[0].boards, (std::vector<BoardReport>{out01, in00}));
}

// A report's line settings come back as they were written.
TEST(Plan, ReadsTheLineSettingsOfAReport) {
  // All four values differ from the defaults of LineSettings, so a reader that dropped one and
  // fell back on the default could not pass.
  LineSettings line;
  line.baud = 9600;
  line.parity = Parity::even;
  line.stop_bits = 2;
  line.response_timeout = std::chrono::milliseconds(250);
  // The JSON comes from the report writer and not from a literal, so a key or unit changed on only
  // one of the two sides fails here.
  const auto read = read_expected_installation(json_report({"0.1.0", "/dev/ttyUSB0", std::nullopt, line, {}, std::nullopt, false}));
  const PlanSettings& settings = std::get<ExpectedInstallation>(read).settings;
  EXPECT_EQ(settings.baud, 9600);
  EXPECT_EQ(settings.parity, Parity::even);
  EXPECT_EQ(settings.stop_bits, 2);
  EXPECT_EQ(settings.response_timeout, std::chrono::milliseconds(250));
}

// What a report says of each node's identification comes back as it was,
// the objects in the order of their ids.
TEST(Plan, ReadsTheIdentificationOfAReport) {
  ScanReport report{"0.1.0", "/dev/ttyUSB0", std::nullopt, {}, {}, std::nullopt, false};
  // Covers each kind: plain objects, a server id with a byte above 0x7f and a zero byte at its
  // end, none, a failure after one object had been read, and objects with gaps between their ids
  // up to 0x80.
  const std::vector<DeviceIdentification> kinds = {
      rio_1_0, server_id({5, 0xff, 'R', 0}), no_identification,
      DeviceIdentification{IdentificationKind::failed, {{0, "Northwind"}}, {}, "no answer within 100 ms"},
      objects({{3, "https://example.com"}, {0x80, "extended"}})};
  // Addresses run from 1 to 5 in the order of the kinds, so nodes[i] read back belongs to
  // kinds[i].
  for (std::size_t i = 0; i < kinds.size(); ++i) report.nodes.push_back(identified(static_cast<int>(i) + 1, kinds[i]));
  // This node's identification is never set. It must come back as std::nullopt, unlike node 3,
  // whose "none" comes back as a value.
  report.nodes.push_back(answered(9, {}));
  const auto read = read_expected_installation(json_report(report));
  // The streamed std::get runs only when the assertion fails, and then the variant does hold the
  // message; evaluated on success it would throw.
  ASSERT_TRUE(std::holds_alternative<ExpectedInstallation>(read)) << std::get<std::string>(read);
  const auto& nodes = std::get<ExpectedInstallation>(read).nodes;
  ASSERT_EQ(nodes.size(), kinds.size() + 1);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Stops before the optional is dereferenced below; the index in the output tells which kind
    // was lost.
    ASSERT_TRUE(nodes[i].identification) << i;
    EXPECT_EQ(nodes[i].identification->kind, kinds[i].kind) << i;
    EXPECT_EQ(nodes[i].identification->objects, kinds[i].objects) << i;
    EXPECT_EQ(nodes[i].identification->server_id, kinds[i].server_id) << i;
  }
  EXPECT_EQ(nodes.back().identification, std::nullopt);
}

// Settings that a plan does not name stay empty and are not filled with defaults, so a caller can
// tell "not stated" from "stated as the default".
TEST(Plan, AHandWrittenPlanNamesNoSettingsOrSome) {
  const auto none = read_expected_installation(R"({"nodes": []})");
  const PlanSettings& nothing = std::get<ExpectedInstallation>(none).settings;
  // The fields are optionals, so this asks whether one is present and not whether its value is
  // zero.
  EXPECT_FALSE(nothing.baud || nothing.parity || nothing.stop_bits || nothing.response_timeout);
  const auto some = read_expected_installation(R"({"settings": {"parity": "odd"}, "nodes": []})");
  const PlanSettings& parity = std::get<ExpectedInstallation>(some).settings;
  EXPECT_EQ(parity.parity, Parity::odd);
  // Naming the parity must not bring in values for the other three.
  EXPECT_FALSE(parity.baud || parity.stop_bits || parity.response_timeout);
}

}  // namespace
}  // namespace boardscan::testing
