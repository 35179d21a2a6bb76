/*
 * Tests the pattern helpers on a one-process communicator. transpose_matrix turns a row pattern
 * into a map from each column to its rows, and merge_graph folds another map into an existing one.
 * change_format flattens a whole PatternMap into keys, offsets and values arrays, while
 * change_format2 does so for a given list of keys only. Each output array is filled with stale
 * contents first, so the checks show that it is overwritten rather than appended to.
 */
#include "communication/graph_tools.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

using comu::PatternMap;
constexpr int kComm = 0x44000000;

TEST(GraphTools, TransposeGivesTheRowsOfEveryColumn) {
  PatternMap out{{1, {99}}, {5, {99}}};
  // Rows 10 and 11 with rowPtr {0, 2, 3}: row 10 holds columns 5 and 6, row 11 holds column 5, so
  // column 5 maps to {10, 11} and column 6 to {10}.
  comu::transpose_matrix(kComm, {10, 11}, {0, 2, 3}, {5, 6, 5}, out);
  EXPECT_EQ(out, (PatternMap{{1, {99}}, {5, {10, 11}}, {6, {10}}})) << "other keys stay, referenced ones are replaced";

  const PatternMap before = out;
  // No rows (rowPtr {0}) adds or replaces nothing.
  comu::transpose_matrix(kComm, {}, {0}, {}, out);
  EXPECT_EQ(out, before);

  // With one process, merging {2: {3}} is expected to leave out exactly as it was.
  comu::merge_graph(kComm, PatternMap{{2, {3}}}, out);
  EXPECT_EQ(out, before);
}

TEST(GraphTools, ChangeFormatWritesTheWholeMap) {
  std::vector<int> keys{8, 8, 8, 8};
  std::vector<int> offsets;
  std::vector<int> values{1, 1, 1, 1, 1};
  // Keys come in map order 2, 5, 9, and each row's values come out ascending ({7, 3} as 3, 7). The
  // offsets run 0, 2, then 2 again for the empty row 5, then 3.
  comu::change_format(PatternMap{{2, {7, 3}}, {5, {}}, {9, {1}}}, keys, offsets, values);
  EXPECT_EQ(keys, (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(offsets, (std::vector<int>{0, 2, 2, 3}));
  EXPECT_EQ(values, (std::vector<int>{3, 7, 1}));

  comu::change_format(PatternMap{}, keys, offsets, values);
  EXPECT_TRUE(keys.empty());
  // An empty map still yields the single leading offset 0.
  EXPECT_EQ(offsets, std::vector<int>{0});
  EXPECT_TRUE(values.empty());
}

TEST(GraphTools, ChangeFormat2WritesTheListedRows) {
  const PatternMap m{{2, {7, 3}}, {5, {}}, {9, {1}}};
  struct Case {
    std::vector<int> keys;
    std::vector<int> offsets;
    std::vector<int> values;
  };
  const std::vector<Case> cases{
      {{9, 2}, {0, 1, 3}, {1, 3, 7}},
      {{2, 9, 5}, {0, 2, 3, 3}, {3, 7, 1}},
      {{2}, {0, 2}, {3, 7}},
      {{2, 2}, {0, 2, 4}, {3, 7, 3, 7}},  // a repeated key repeats its row
      {{4, 9}, {0, 0, 1}, {1}},           // a missing key is an empty row
      {{}, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    // Stale contents longer than any expected output, so a leftover tail would fail the
    // comparison.
    std::vector<int> offsets{5, 5, 5, 5, 5, 5};
    std::vector<int> values{9, 9, 9, 9, 9, 9};
    comu::change_format2(m, c.keys, offsets, values);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(values, c.values);
  }
}

TEST(GraphTools, Vec2StrWritesTheElementsInBrackets) {
  EXPECT_EQ(comu::vec2str(std::vector<long>{}), "[]");
  // Elements are joined by commas with no spaces.
  EXPECT_EQ(comu::vec2str(std::vector<long>{3, -1, 12}), "[3,-1,12]");
}

TEST(GraphToolsDeathTest, TransposeNeedsARowPointer) {
  PatternMap out;
  // A pattern needs at least the leading row-pointer entry, even when it has no rows.
  EXPECT_DEATH(comu::transpose_matrix(kComm, {}, {}, {}, out), "transpose_matrix: rowPtr is empty");
}

}  // namespace
}  // namespace quarn
