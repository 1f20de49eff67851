// A node's identification as it comes off the bus, whatever the node sends:
// the answer read into objects, the questions asked in turn, and what a
// master that cannot ask gives.

#include "modbus/identification_answer.h"
#include "scan/identification.h"

#include <boardscan/failures.h>

#include <gtest/gtest.h>

#include <deque>

namespace boardscan::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using modbus::IdentificationPage;
using modbus::parse_identification_page;

// Takes the left side by value and appends to that copy, so shared pieces such as basic stay
// unchanged when a case builds on them.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// MEI type 14, read code 1, conformity, more follows, next object, count.
Bytes head(std::uint8_t more, std::uint8_t next, std::uint8_t count) { return {14, 1, 0x81, more, next, count}; }
// Writes id, length, then the value. The length is a single byte, so a value must stay within 255
// bytes: one of 300 would announce 44. Cases that need a false length write the bytes by hand.
Bytes object(std::uint8_t id, const std::string& value) {
  return Bytes{id, static_cast<std::uint8_t>(value.size())} + text(value);
}

// A complete, well-formed answer of 29 bytes: 6 of head, then objects of 11, 7 and 5 bytes, each
// counting its id and length.
const Bytes basic = head(0, 0, 3) + object(0, "Northwind") + object(1, "RIO-2") + object(2, "1.0");

// One answer and what reading it must give. The last two fields have defaults, so a row needs them
// only when more objects follow; in a row with a failure text, objects and both of these go
// unchecked.
struct PageCase {
  const char* name;
  Bytes data;
  std::vector<modbus::ObjectRead> objects;
  std::string failure;  // empty: read
  bool more_follows = false;
  int next_object_id = 0;
};

// Makes GoogleTest show a case by its name in messages instead of dumping its bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Page : public ::testing::TestWithParam<PageCase> {};

TEST_P(Page, IsReadOrSaysWhyNot) {
  const auto page = parse_identification_page(GetParam().data);
  // A malformed answer comes back as a text in the variant, not as an exception. The return keeps
  // the checks below from asking for a page that is not there.
  if (!GetParam().failure.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(page));
    EXPECT_EQ(std::get<std::string>(page), GetParam().failure);
    return;
  }
  // The text after << is fetched only if the assertion fails, when the variant does hold a string;
  // on success std::get is not reached and cannot throw.
  ASSERT_TRUE(std::holds_alternative<IdentificationPage>(page)) << std::get<std::string>(page);
  const auto& read = std::get<IdentificationPage>(page);
  EXPECT_EQ(read.objects, GetParam().objects);
  EXPECT_EQ(read.more_follows, GetParam().more_follows);
  EXPECT_EQ(read.next_object_id, GetParam().next_object_id);
}

// The failing rows fix which message goes with which damage. Four objects announced and two
// present is a wrong count, and so is an object cut off after its id. Once id and length are both
// there, a length that overruns the data is reported for that object instead: 200 announced with 5
// bytes left. Bytes beyond the announced count are refused too, so a count of 0 followed by the 3
// bytes of one object fails. Control bytes in a value are kept as they came.
INSTANTIATE_TEST_SUITE_P(
    Answers, Page,
    ::testing::Values(
        PageCase{"basic_objects", basic, {{0, "Northwind"}, {1, "RIO-2"}, {2, "1.0"}}, ""},
        PageCase{"more_follows", head(0xff, 2, 2) + object(0, "Northwind") + object(1, "RIO-2"),
                 {{0, "Northwind"}, {1, "RIO-2"}}, "", true, 2},
        PageCase{"no_objects", head(0, 0, 0), {}, ""},
        PageCase{"empty_value_and_control_bytes", head(0, 0, 2) + object(0, "") + object(1, "A\x1b[2J\x01"),
                 {{0, ""}, {1, "A\x1b[2J\x01"}}, ""},
        PageCase{"empty", {}, {}, "the answer is too short: 0 bytes after the function code"},
        PageCase{"head_cut_short", {14, 1, 0x81, 0, 0}, {}, "the answer is too short: 5 bytes after the function code"},
        PageCase{"another_mei_type", Bytes{13} + Bytes(basic.begin() + 1, basic.end()), {},
                 "the answer is of MEI type 13, not 14"},
        PageCase{"more_follows_neither_0_nor_ff", head(1, 2, 0), {}, "its \"more follows\" is 0x01, neither 0x00 nor 0xFF"},
        PageCase{"fewer_objects_than_announced", head(0, 0, 4) + object(0, "A") + object(1, "B"), {},
                 "it announces 4 objects and holds 2"},
        PageCase{"object_header_cut", head(0, 0, 2) + object(0, "A") + Bytes{1}, {}, "it announces 2 objects and holds 1"},
        PageCase{"object_length_past_the_end", head(0, 0, 1) + Bytes{0, 200} + text("short"), {},
                 "object 0x00 is 200 bytes long, past the answer's end"},
        PageCase{"longest_length_past_the_end", head(0, 0, 1) + Bytes{2, 255}, {},
                 "object 0x02 is 255 bytes long, past the answer's end"},
        PageCase{"bytes_after_the_objects", basic + Bytes{0, 0}, {}, "2 bytes after the last of its 3 objects"},
        PageCase{"odd_count_announced_zero_with_objects", head(0, 0, 0) + object(0, "A"), {},
                 "3 bytes after the last of its 0 objects"}),
    [](const auto& info) { return std::string(info.param.name); });

// A node whose answers are given in turn, recording what it was asked.
class ScriptedNode final : public ModbusNode {
 public:
  // An answer to give, or a failure to throw.
  struct Reply {
    NodeAnswer answer;
    // When set, it wins: the answer beside it is ignored.
    std::string failure;  // non-empty: a CommunicationFailure
  };
  std::deque<Reply> objects;  // answers to function 43, in turn
  // Unlike the queue above, this is not used up by being asked. Left empty, function 17 stays
  // silent.
  std::optional<Reply> server_id;
  // Filled before a reply is looked up, so questions that end in a failure are recorded as well.
  std::vector<std::string> asked;

  // Not recorded in asked, so a test would not notice a register read here.
  std::vector<std::uint16_t> read_input_registers(int, int) override { return {1, 8, 8, 8, 8}; }
  NodeAnswer read_device_identification(int read_code, int object_id) override {
    asked.push_back("43/" + std::to_string(read_code) + " from " + std::to_string(object_id));
    // A question beyond the script is met with silence, so an asker that goes on too long ends
    // with a failure instead of reading from an empty queue.
    if (objects.empty()) throw CommunicationFailure("no answer within 100 ms", FailureKind::no_answer);
    // Copied before pop_front, which destroys the element that front refers to.
    Reply reply = objects.front();
    objects.pop_front();
    return given(reply);
  }
  NodeAnswer report_server_id() override {
    asked.push_back("17");
    if (!server_id) throw CommunicationFailure("no answer within 100 ms", FailureKind::no_answer);
    return given(*server_id);
  }

 private:
  // Turns a scripted reply into what a master would do: throw for a failure, otherwise return the
  // answer, refusals included, since those are answers carrying an exception code.
  static NodeAnswer given(const Reply& reply) {
    if (!reply.failure.empty()) throw CommunicationFailure(reply.failure, FailureKind::no_answer);
    return reply.answer;
  }
};

// The second member of the answer is the exception code; 0 means that the node did not refuse.
ScriptedNode::Reply answer(Bytes data) { return {{std::move(data), 0}, ""}; }
ScriptedNode::Reply refusal(int code) { return {{{}, code}, ""}; }
// Uses the same text as a question beyond the script, so only the list of questions asked shows
// how far the exchange went.
ScriptedNode::Reply silence() { return {{}, "no answer within 100 ms"}; }

// A script for the node, the exact questions it must be asked, and the identification that must
// result.
struct AskCase {
  const char* name;
  std::vector<ScriptedNode::Reply> objects;
  std::optional<ScriptedNode::Reply> server_id;
  std::vector<std::string> asked;
  DeviceIdentification identification;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

DeviceIdentification objects_found(std::vector<IdentificationObject> objects) {
  return {IdentificationKind::objects, std::move(objects), {}, {}};
}
// Objects may be given as well, because a failure part of the way through keeps those read before
// it.
DeviceIdentification failed(std::string why, std::vector<IdentificationObject> objects = {}) {
  return {IdentificationKind::failed, std::move(objects), {}, std::move(why)};
}

const std::vector<IdentificationObject> northwind = {{0, "Northwind"}, {1, "RIO-2"}, {2, "1.0"}};

class Asking : public ::testing::TestWithParam<AskCase> {};

TEST_P(Asking, FollowsTheNodeAndEndsByItself) {
  ScriptedNode node;
  node.objects.assign(GetParam().objects.begin(), GetParam().objects.end());
  node.server_id = GetParam().server_id;
  const DeviceIdentification identification = identify_node(node);
  // Compares the whole list, so a question too many, one missing or a changed order fails the case
  // even if the identification is right.
  EXPECT_EQ(node.asked, GetParam().asked);
  EXPECT_EQ(identification.kind, GetParam().identification.kind);
  EXPECT_EQ(identification.objects, GetParam().identification.objects);
  EXPECT_EQ(identification.server_id, GetParam().identification.server_id);
  EXPECT_EQ(identification.failure, GetParam().identification.failure);
}

// Each next question starts from the object the last answer named, and that id must be higher than
// the one just asked. In the loop case the node is asked from 0 and names 1, is asked from 1 and
// names 1 again: the reading fails but keeps both objects. A next id of 3 lies past the basic
// objects 0 to 2 and simply ends the reading. Only exception 1 on the first question leads on to
// function 17; exception 2 is a failure at once. If both functions are refused, the result is the
// default identification, not a failure.
INSTANTIATE_TEST_SUITE_P(
    Nodes, Asking,
    ::testing::Values(
        AskCase{"one_answer", {answer(basic)}, std::nullopt, {"43/1 from 0"}, objects_found(northwind)},
        AskCase{"more_follows_twice",
                {answer(head(0xff, 1, 1) + object(0, "Northwind")), answer(head(0xff, 2, 1) + object(1, "RIO-2")),
                 answer(head(0, 0, 1) + object(2, "1.0"))},
                std::nullopt, {"43/1 from 0", "43/1 from 1", "43/1 from 2"}, objects_found(northwind)},
        AskCase{"more_follows_to_the_object_asked_is_a_loop",
                {answer(head(0xff, 1, 1) + object(0, "Northwind")), answer(head(0xff, 1, 1) + object(1, "RIO-2"))},
                std::nullopt, {"43/1 from 0", "43/1 from 1"},
                failed("the node says more objects follow from 0x01, which was "
                       "asked already",
                       {{0, "Northwind"}, {1, "RIO-2"}})},
        AskCase{"more_follows_back_to_0_is_a_loop", {answer(head(0xff, 0, 0))}, std::nullopt, {"43/1 from 0"},
                failed("the node says more objects follow from 0x00, which was "
                       "asked already")},
        AskCase{"more_follows_past_the_basic_objects_ends", {answer(head(0xff, 3, 3) + object(0, "Northwind") +
                                                                    object(1, "RIO-2") + object(2, "1.0"))},
                std::nullopt, {"43/1 from 0"}, objects_found(northwind)},
        AskCase{"an_object_twice_is_kept_once",
                {answer(head(0xff, 1, 1) + object(0, "Northwind")),
                 answer(head(0, 0, 2) + object(0, "Other") + object(1, "RIO-2"))},
                std::nullopt, {"43/1 from 0", "43/1 from 1"}, objects_found({{0, "Northwind"}, {1, "RIO-2"}})},
        AskCase{"function_43_refused_server_id_answers", {refusal(1)}, answer({5, 0xff, 'R', 'I', 'O'}),
                {"43/1 from 0", "17"}, {IdentificationKind::server_id, {}, {5, 0xff, 'R', 'I', 'O'}, {}}},
        AskCase{"both_refused", {refusal(1)}, refusal(1), {"43/1 from 0", "17"}, {}},
        AskCase{"server_id_silent", {refusal(1)}, silence(), {"43/1 from 0", "17"}, failed("no answer within 100 ms")},
        AskCase{"another_exception_is_no_refusal_of_the_function", {refusal(2)}, std::nullopt, {"43/1 from 0"},
                failed("the node refused to read device identification from object 0x00: exception 2")},
        AskCase{"silent", {silence()}, std::nullopt, {"43/1 from 0"}, failed("no answer within 100 ms")},
        AskCase{"silent_after_more_follows", {answer(head(0xff, 1, 1) + object(0, "Northwind")), silence()},
                std::nullopt, {"43/1 from 0", "43/1 from 1"}, failed("no answer within 100 ms", {{0, "Northwind"}})},
        AskCase{"refused_after_more_follows", {answer(head(0xff, 2, 1) + object(0, "Northwind")), refusal(2)},
                std::nullopt, {"43/1 from 0", "43/1 from 2"},
                failed("the node refused to read device identification from object 0x02: exception 2",
                       {{0, "Northwind"}})},
        AskCase{"malformed", {answer(head(0, 0, 2) + object(0, "A"))}, std::nullopt, {"43/1 from 0"},
                failed("malformed identification answer: it announces 2 objects and holds 1")}),
    [](const auto& info) { return std::string(info.param.name); });

// Another Modbus master, which knows only register reads.
class RegistersOnly final : public ModbusNode {
 public:
  std::vector<std::uint16_t> read_input_registers(int, int) override { return {1, 8, 8, 8, 8}; }
};

// With only register reads overridden, the other two questions fall to ModbusNode's own versions.
// The result equals a default identification, the same as for a node that refuses both functions.
// This runs under the suite name Asking, while the cases above run as Nodes/Asking, so a plain
// TEST can share the name.
TEST(Asking, AMasterThatCannotAskGivesNoIdentification) {
  RegistersOnly node;
  EXPECT_EQ(identify_node(node), DeviceIdentification{});
}

TEST(ObjectNames, AreReadBack) {
  // Covers ids with a name and ids without one: the latter are written in hexadecimal, as 0x80 is,
  // and that form must be read back too.
  for (const int id : {0, 1, 2, 3, 6, 7, 0x80, 0xff}) EXPECT_EQ(object_id_of_name(identification_object_name(id)), id);
  EXPECT_EQ(identification_object_name(2), "MajorMinorRevision");
  EXPECT_EQ(identification_object_name(0x80), "0x80");
  // A name that is not known gives no id at all, rather than a guess at a similar one.
  EXPECT_EQ(object_id_of_name("Revision"), std::nullopt);
}

TEST(ServerIdText, NamesIdRunIndicatorAndTheRest) {
  // The first byte is the id, the second the run indicator, and what remains is shown as text:
  // 0x0a, 0xff and three letters give 0x0A, on and RIO.
  const ServerIdText running = server_id_text(Bytes{0x0a, 0xff, 'R', 'I', 'O'});
  EXPECT_EQ(running.server_id, "0x0A");
  EXPECT_EQ(running.run_indicator, "on");
  EXPECT_EQ(running.rest, "RIO");
  EXPECT_EQ(server_id_text(Bytes{1, 0}).run_indicator, "off");
  // An indicator other than 0x00 and 0xff is shown as its number, neither on nor off.
  EXPECT_EQ(server_id_text(Bytes{1, 0x12}).run_indicator, "0x12");
  // Short data is no error: a part whose byte is absent is left as empty text, down to no bytes at
  // all.
  EXPECT_EQ(server_id_text(Bytes{1}).run_indicator, "");
  EXPECT_EQ(server_id_text(Bytes{}).server_id, "");
}

}  // namespace
}  // namespace boardscan::testing
