// The search for a node's register map as pure code: a table of nodes, each
// answering the search's reads as its map says, with the reads counted.

#include <boardscan/register_map.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace boardscan {
namespace {

using Blocks = std::vector<AddressRange>;

// A node as the search meets it.
struct FakeNode {
  // The blocks per function; a function not listed is refused with
  // exception 1.
  std::map<ReadFunction, Blocks> blocks{};
  int most_registers = 125;  // exception 3 above
  int most_bits = 2000;
  // Reads that touch these addresses are refused with this exception
  // (a gateway's 0x0B, a node's 4), or stay unanswered (0).
  Blocks failing{};
  int failing_exception = 0x0b;
  // Every n-th read fails once (0: none), as a noisy line makes it.
  int fail_once_every = 0;
  // Holding registers give other values than input registers.
  bool different_values = false;
};

bool holds(const Blocks& blocks, int first, int last) {
  for (const AddressRange& block : blocks) {
    if (first >= block.first && last <= block.last) return true;
  }
  return false;
}

bool touches(const Blocks& blocks, int first, int last) {
  for (const AddressRange& block : blocks) {
    if (first <= block.last && last >= block.first) return true;
  }
  return false;
}

struct SearchRun {
  RegisterMap map;
  int requests = 0;
  std::vector<MapRequest> asked;
};

SearchRun run_search(const FakeNode& node, const MapSettings& settings) {
  RegisterMapSearch search(7, settings);
  SearchRun run;
  std::map<int, int> tries;  // by read number: failed once already
  while (const auto request = search.next()) {
    ++run.requests;
    run.asked.push_back(*request);
    const bool bits = request->function == ReadFunction::coils || request->function == ReadFunction::discrete_inputs;
    EXPECT_GE(request->count, 1);
    EXPECT_LE(request->count, bits ? 2000 : 125);
    EXPECT_GE(request->first, settings.range.first);
    EXPECT_LE(request->first + request->count - 1, settings.range.last);
    const int last = request->first + request->count - 1;
    MapVerdict verdict;
    const auto found = node.blocks.find(request->function);
    if (node.fail_once_every > 0 && run.requests % node.fail_once_every == 0) {
      verdict.kind = MapVerdict::Kind::failed;
      verdict.reason = {FailureKind::garbled, 0, "bad CRC"};
      // The next read (the same, asked once more) is answered.
      ++run.requests;
      search.answer(verdict);
      const auto again = search.next();
      EXPECT_TRUE(again && *again == *request) << "a failed read is asked once more";
      run.asked.push_back(*request);
      verdict = {};
    }
    if (touches(node.failing, request->first, last)) {
      if (node.failing_exception == 0) {
        verdict.kind = MapVerdict::Kind::failed;
        verdict.reason = {FailureKind::no_answer, 0, "no answer"};
      } else {
        verdict.kind = MapVerdict::Kind::exception;
        verdict.exception_code = node.failing_exception;
      }
    } else if (found == node.blocks.end()) {
      verdict.kind = MapVerdict::Kind::exception;
      verdict.exception_code = 1;
    } else if (request->count > (bits ? node.most_bits : node.most_registers)) {
      verdict.kind = MapVerdict::Kind::exception;
      verdict.exception_code = 3;
    } else if (!holds(found->second, request->first, last)) {
      verdict.kind = MapVerdict::Kind::exception;
      verdict.exception_code = 2;
    } else if (!bits) {
      for (int address = request->first; address <= last; ++address) {
        const bool holding = request->function == ReadFunction::holding_registers;
        verdict.registers.push_back(static_cast<std::uint16_t>(address + (holding && node.different_values ? 1 : 0)));
      }
    }
    search.answer(verdict);
    if (run.requests > 200000) {
      ADD_FAILURE() << "the search does not end";
      break;
    }
  }
  EXPECT_EQ(search.requests(), run.requests);
  run.map = search.map();
  EXPECT_TRUE(run.map.complete);
  EXPECT_EQ(run.map.requests, run.requests);
  return run;
}

struct MapCase {
  const char* name;
  FakeNode node;
  MapSettings settings;
  // The map found, per function (coils, discrete inputs, holding, input);
  // those not listed are absent.
  std::map<ReadFunction, Blocks> found;
  int most_requests;
};

constexpr auto coils = ReadFunction::coils;
constexpr auto discrete = ReadFunction::discrete_inputs;
constexpr auto holding = ReadFunction::holding_registers;
constexpr auto input = ReadFunction::input_registers;

class RegisterMapCase : public ::testing::TestWithParam<MapCase> {};

TEST_P(RegisterMapCase, FindsEveryBlockOfAtLeastAStepWithItsExactEdges) {
  const MapCase& row = GetParam();
  const SearchRun run = run_search(row.node, row.settings);
  for (const FunctionMap& function : run.map.functions) {
    const auto expected = row.found.find(function.function);
    const bool present = row.node.blocks.count(function.function) != 0;
    EXPECT_EQ(function.absent, !present) << function_text(function.function);
    EXPECT_EQ(function.blocks, expected == row.found.end() ? Blocks{} : expected->second)
        << function_text(function.function);
    EXPECT_TRUE(function.unknown.empty()) << function_text(function.function);
  }
  EXPECT_LE(run.requests, row.most_requests);
}

// Three blocks of holding registers, one of input registers and one of
// coils in 0-9999: one address at a time takes 40,000 reads, a probe every
// 8 addresses for each function present about 3,750.
const Blocks holding_blocks = {{100, 219}, {1000, 1499}, {4000, 4063}};

INSTANTIATE_TEST_SUITE_P(
    Maps, RegisterMapCase,
    ::testing::Values(
        MapCase{"five_blocks", {.blocks = {{holding, holding_blocks}, {input, {{0, 99}}}, {coils, {{2000, 2255}}}}},
                {},
                {{holding, holding_blocks}, {input, {{0, 99}}}, {coils, {{2000, 2255}}}},
                3850},
        MapCase{"blocks_at_the_range_edges",
                {.blocks = {{holding, {{0, 9}, {9990, 9999}}}, {discrete, {{0, 2999}, {9000, 9999}}}}},
                {},
                {{holding, {{0, 9}, {9990, 9999}}}, {discrete, {{0, 2999}, {9000, 9999}}}},
                2 * 1251 + 2 + 60},
        MapCase{"one_register_blocks_and_holes_at_step_1",
                {.blocks = {{holding, {{10, 10}, {12, 20}, {22, 22}, {99, 99}}}, {input, {{0, 0}, {5, 5}}}}},
                {{0, 99}, 1},
                {{holding, {{10, 10}, {12, 20}, {22, 22}, {99, 99}}}, {input, {{0, 0}, {5, 5}}}},
                2 * 100 + 2 + 30},
        MapCase{"blocks_shorter_than_the_step_between_probes_are_not_claimed",
                {.blocks = {{holding, {{3, 4}, {40, 47}}}}},
                {{0, 99}, 8},
                {{holding, {{40, 47}}}},
                30},
        MapCase{"a_range_within_the_addresses",
                {.blocks = {{holding, {{0, 999}}}}},
                {{500, 599}, 8},
                {{holding, {{500, 599}}}},
                10},
        MapCase{"a_node_that_rejects_big_counts",
                {.blocks = {{holding, {{100, 599}}}, {coils, {{0, 1999}}}}, .most_registers = 20, .most_bits = 100},
                {{0, 999}, 8},
                {{holding, {{100, 599}}}, {coils, {{0, 999}}}},
                2 * 126 + 2 + 25 + 20 + 10 + 10},
        MapCase{"a_node_that_answers_every_address",
                {.blocks = {{coils, {{0, 65535}}}, {discrete, {{0, 65535}}}, {holding, {{0, 65535}}}, {input, {{0, 65535}}}}},
                {},
                {{coils, {{0, 9999}}}, {discrete, {{0, 9999}}}, {holding, {{0, 9999}}}, {input, {{0, 9999}}}},
                2 * (1 + 1 + 5) + 2 * (1 + 1 + 80) + 4 * 3},
        MapCase{"a_noisy_line_asked_once_more",
                {.blocks = {{holding, holding_blocks}, {input, {{0, 99}}}}, .fail_once_every = 10},
                {},
                {{holding, holding_blocks}, {input, {{0, 99}}}},
                3 * 1251}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(RegisterMap, AFunctionRefusedWithException1TakesOneRead) {
  FakeNode node;
  node.blocks[input] = {{0, 4}};
  const SearchRun run = run_search(node, {{0, 9999}, 8});
  for (ReadFunction function : {coils, discrete, holding}) {
    int reads = 0;
    for (const MapRequest& request : run.asked) reads += request.function == function ? 1 : 0;
    EXPECT_EQ(reads, 1) << function_text(function);
    EXPECT_TRUE(run.map.of(function).absent);
  }
}

// Where a gateway says 0x0B, or a node 4, or nothing comes, the addresses
// are unknown with the reason, never absent: every address of the node's
// map is in a block or an unknown range.
TEST(RegisterMap, FailuresThatStayLeaveTheirRangeUnknownNeverAbsent) {
  struct Row {
    const char* name;
    int exception;
    FailureKind kind;
  };
  for (const Row& row : {Row{"gateway 0x0B", 0x0b, FailureKind::exception},
                         Row{"gateway 0x0A", 0x0a, FailureKind::exception},
                         Row{"device failure", 4, FailureKind::exception},
                         Row{"silence", 0, FailureKind::no_answer}}) {
    SCOPED_TRACE(row.name);
    FakeNode node;
    node.blocks[holding] = {{0, 199}, {1000, 1199}, {1500, 1599}, {3000, 3099}};
    node.failing = {{900, 1300}};
    node.failing_exception = row.exception;
    const SearchRun run = run_search(node, {{0, 9999}, 8});
    const FunctionMap& map = run.map.of(holding);
    EXPECT_EQ(map.blocks, (Blocks{{0, 199}, {1500, 1599}, {3000, 3099}}));
    ASSERT_FALSE(map.unknown.empty());
    for (const MapUnknown& unknown : map.unknown) {
      EXPECT_EQ(unknown.reason.kind, row.kind);
      EXPECT_EQ(unknown.reason.exception_code, row.exception);
      EXPECT_GE(unknown.range.first, 200);
      EXPECT_LE(unknown.range.last, 1499);
    }
    for (int address = 1000; address <= 1199; ++address) {
      EXPECT_TRUE(holds(map.blocks, address, address) ||
                  std::any_of(map.unknown.begin(), map.unknown.end(),
                              [&](const MapUnknown& u) { return address >= u.range.first && address <= u.range.last; }))
          << address;
    }
    // Each read that failed was asked once more; the rest of the range
    // costs what it would.
    EXPECT_LE(run.requests, 1251 + 2 * (400 / 8 + 2) + 60 + 3);
  }
}

TEST(RegisterMap, ANodeThatNeverAnswersIsUnknownAfterTwoReadsPerFunction) {
  FakeNode node;
  node.blocks[holding] = {{0, 9}};
  node.failing = {{0, 65535}};
  node.failing_exception = 0;
  const SearchRun run = run_search(node, {{0, 9999}, 8});
  EXPECT_EQ(run.requests, 8);
  for (const FunctionMap& function : run.map.functions) {
    EXPECT_FALSE(function.absent);
    EXPECT_TRUE(function.blocks.empty());
    ASSERT_EQ(function.unknown.size(), 1u);
    EXPECT_EQ(function.unknown[0].range, (AddressRange{0, 9999}));
    EXPECT_EQ(function.unknown[0].reason.kind, FailureKind::no_answer);
  }
}

TEST(RegisterMap, HoldingAndInputRegistersWithTheSameValuesAreAMirroredMap) {
  FakeNode node;
  node.blocks[holding] = {{0, 99}};
  node.blocks[input] = {{0, 99}};
  EXPECT_TRUE(run_search(node, {{0, 999}, 8}).map.mirrored());
  node.different_values = true;
  EXPECT_FALSE(run_search(node, {{0, 999}, 8}).map.mirrored());
  node.different_values = false;
  node.blocks[input] = {{0, 98}};
  EXPECT_FALSE(run_search(node, {{0, 999}, 8}).map.mirrored());
}

TEST(RegisterMap, TheMapSoFarHoldsWhatWasFound) {
  FakeNode node;
  node.blocks[coils] = {{0, 99}};
  RegisterMapSearch search(1, {{0, 9999}, 8});
  // The probe at 7 answers; then the block's start is followed back to 0
  // (reads of 3 to 6, 1 to 2 and 0), and its end is not yet known.
  for (int i = 0; i < 4; ++i) {
    const auto request = search.next();
    ASSERT_TRUE(request);
    MapVerdict verdict;
    if (!holds(node.blocks[coils], request->first, request->first + request->count - 1)) {
      verdict.kind = MapVerdict::Kind::exception;
      verdict.exception_code = 2;
    }
    search.answer(verdict);
  }
  const RegisterMap map = search.map();
  EXPECT_FALSE(map.complete);
  ASSERT_EQ(map.of(coils).blocks.size(), 1u);
  EXPECT_EQ(map.of(coils).blocks[0].first, 0);
  EXPECT_EQ(map.requests, 4);
}

TEST(RegisterMap, SettingsOutsideTheirLimitsAreRefused) {
  EXPECT_THROW(RegisterMapSearch(1, {{0, 65536}, 8}), InvalidValueFailure);
  EXPECT_THROW(RegisterMapSearch(1, {{10, 9}, 8}), InvalidValueFailure);
  EXPECT_THROW(RegisterMapSearch(1, {{0, 99}, 0}), InvalidValueFailure);
  EXPECT_THROW(RegisterMapSearch(1, {{0, 99}, 126}), InvalidValueFailure);
  EXPECT_NO_THROW(RegisterMapSearch(1, {{0, 65535}, 125}));
}

}  // namespace
}  // namespace boardscan
