/*
 * Tests the coordinate store: how setValue combines repeated writes under each mode, that
 * concurrent additions from several threads all survive, and how splitRows hands each global row
 * to its part of a row partitioner, sharing the row maps and logging its begin and end. Death
 * tests check that splitRows stops on any row that no part covers. The entries helper gathers a
 * store's first rows into one ordered map, so whole contents compare in a single assertion.
 */
#include "mat/COOMatrix.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "common/LogCapture.h"

namespace quarn {
namespace {

// Rows from 0 up to rows are read through getRow, so keys outside that range, such as negative
// rows, never appear in the result.
template <class V, class R, class C>
std::map<std::pair<long, long>, V> entries(const COOMatrixT<V, R, C>& store, R rows) {
  std::map<std::pair<long, long>, V> out;
  for (R r = 0; r < rows; ++r) {
    for (const auto& [c, v] : store.getRow(r)->map) out[{r, c}] = v;
  }
  return out;
}

TEST(COOMatrix, AssemblyModes) {
  COOMatrixT<double, int, int> store;
  EXPECT_EQ(store.getRowCount(), 0);
  EXPECT_EQ(store.getColCount(), 0);
  store.setValue(1, 2, 1.5, kAddValue);  // an absent entry starts from zero
  store.setValue(1, 2, 2.0, kAddValue);
  store.setValue(0, 0, 7.0, kSetValue);
  store.setValue(0, 0, 8.0, kSetValue);
  store.setValue(3, 1, 9.0, static_cast<SetValueMode>(5));  // enters the row only
  store.setValue(-4, 1, 1.0, kSetValue);                    // keys are not bounded
  EXPECT_EQ(store.getNumRows(), 4u);
  EXPECT_TRUE(store.getRow(3)->map.empty());
  // Row 1 holds 1.5 + 2.0 = 3.5, and the second set at (0, 0) replaced 7 with 8.
  EXPECT_EQ((entries(store, 4)), (std::map<std::pair<long, long>, double>{{{0, 0}, 8.0}, {{1, 2}, 3.5}}));
  store.setValue(1, 2, -1.0, kSetValue);
  EXPECT_EQ(store.getRow(1)->map.at(2), -1.0);
}

TEST(COOMatrix, ThreadsAddingLoseNothing) {
  COOMatrixT<int, long, long> store;
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int k = 0; k < kRounds; ++k) {
        // Eight threads each add 1 two thousand times over seven shared entries, so the seven sums
        // must total 8 * 2000 = 16000.
        store.setValue(k % 7, 0, 1, kAddValue);          // shared entries
        store.setValue(100 + t, k % 3, t, kAddValue);  // own row
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (long r = 0; r < 7; ++r) total += store.getRow(r)->map.at(0);
  EXPECT_EQ(total, kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    int own = 0;
    for (const auto& [c, v] : store.getRow(100 + t)->map) own += v;
    EXPECT_EQ(own, t * kRounds);
  }
}

TEST(COOMatrix, SplitRowsHandsRowsToTheirParts) {
  COOMatrixT<float, long, long> store;
  // Columns above 2^32 check that long column keys reach parts whose rows are int.
  for (long g = 0; g < 10; ++g) store.setValue(g, 5000000000L + g, static_cast<float>(g), kSetValue);
  PartitionerT<long, int> rows;
  rows.create(10, 3);
  std::vector<COOMatrixT<float, int, long>> parts;
  test::LogCapture log;
  store.splitRows(rows, parts);
  ASSERT_EQ(parts.size(), 3u);
  // Ten rows in three parts give sizes 4, 3, 3 starting at 0, 4 and 7, so global row 8 is local
  // row 1 of part 2.
  const int firstRow[] = {0, 4, 7}, partRows[] = {4, 3, 3};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(parts[p].getNumRows(), static_cast<std::size_t>(partRows[p]));
    for (int l = 0; l < partRows[p]; ++l) {
      const long g = firstRow[p] + l;
      EXPECT_EQ(parts[p].getRow(l)->map.at(5000000000L + g), static_cast<float>(g));
    }
  }
  // The parts share the row maps: a later update is seen through both.
  store.setValue(8, 1, 2.5f, kSetValue);
  EXPECT_EQ(parts[2].getRow(1)->map.at(1), 2.5f);
  std::vector<std::string> info;
  for (const auto& line : log.lines()) {
    // Only info lines from the store's own source count, so other logging cannot change the
    // comparison.
    if (line.severity == google::GLOG_INFO && line.file.find("src/mat/COOMatrix.cpp") != std::string::npos) {
      info.push_back(line.text);
    }
  }
  EXPECT_EQ(info, (std::vector<std::string>{"begin splitRows", "finish splitRows"}));
}

TEST(COOMatrixDeathTest, SplitRowsRefusesRowsWithoutAPart) {
  PartitionerT<int, int> two;
  // Two rows cover only [0, 2), so row 2 has no part.
  two.create(2, 3);
  std::vector<COOMatrixT<double, int, int>> parts;
  COOMatrixT<double, int, int> store;
  store.setValue(2, 0, 1.0, kSetValue);
  EXPECT_DEATH(store.splitRows(two, parts), "splitRows: row 2 outside \\[0, 2\\)");
  COOMatrixT<double, int, int> negative;
  negative.setValue(-1, 0, 1.0, kSetValue);
  EXPECT_DEATH(negative.splitRows(two, parts), "splitRows: row -1 outside");
  EXPECT_DEATH(negative.splitRows(PartitionerT<int, int>(), parts), "splitRows: row -1 outside \\[0, 0\\)");
  COOMatrixT<double, int, int> empty;
  // With no rows, no range check runs, even against a partitioner of zero rows.
  empty.splitRows(PartitionerT<int, int>(), parts);  // nothing to place
  EXPECT_TRUE(parts.empty());
}

}  // namespace
}  // namespace quarn
