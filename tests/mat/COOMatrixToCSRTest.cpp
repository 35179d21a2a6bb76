// Conversion of the coordinate store into a host CSR matrix.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/TestDevices.h"
#include "mat/COOMatrix.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// The entries of a host matrix by (row, column); rows come out in map order.
template <class V>
std::map<std::pair<int, int>, V> entries(const CSR<V>& m) {
  const auto h = host(m);
  std::map<std::pair<int, int>, V> out;
  for (int r = 0; r + 1 < static_cast<int>(h.rowPtr.size()); ++r) {
    for (int k = h.rowPtr[r]; k < h.rowPtr[r + 1]; ++k) out[{r, h.col[k]}] = h.val[k];
  }
  return out;
}

TEST(COOMatrixToCSR, RowsOfTheCountOnly) {
  COOMatrixT<double, int, int> store;
  store.setSizes(3, 4);
  store.setValue(0, 3, 1.0, kSetValue);
  store.setValue(0, 1, 2.0, kSetValue);
  store.setValue(2, 0, 3.0, kSetValue);
  store.setValue(5, 2, 4.0, kSetValue);  // beyond the row count: stays behind
  CSR<double> out;
  store.toCSR(out);
  EXPECT_EQ(out.getRows(), 3);
  EXPECT_EQ(out.getCols(), 4);
  EXPECT_EQ(out.getNnzs(), 3);
  EXPECT_EQ(host(out).rowPtr, (std::vector<int>{0, 2, 2, 3}));
  EXPECT_EQ(entries(out), (std::map<std::pair<int, int>, double>{{{0, 1}, 2.0}, {{0, 3}, 1.0}, {{2, 0}, 3.0}}));
  EXPECT_EQ(store.getRow(5)->map.size(), 1u);
  EXPECT_EQ(store.getNumRows(), 4u) << "row 1 gained an empty row map";
  // The per-part store of long global columns converts the same way.
  COOMatrixT<float, int, long> part;
  part.setSizes(2, 5);
  part.setValue(1, 4L, 1.5f, kAddValue);
  CSR<float> narrow;
  part.toCSR(narrow);
  EXPECT_EQ(host(narrow).rowPtr, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(host(narrow).col, (std::vector<int>{4}));
}

TEST(COOMatrixToCSR, EmptyStoresLeaveOutAlone) {
  const CSR<double> former = test::makeCsr<double>(1, 1, {0, 1}, {0}, {9});
  CSR<double> out = former;
  COOMatrixT<double, int, int>().toCSR(out);  // no rows in the table
  COOMatrixT<double, int, int> noCount;
  noCount.setValue(0, 0, 1.0, kSetValue);  // row count 0
  noCount.toCSR(out);
  EXPECT_EQ(host(out), host(former));
  // Rows only beyond the count: the count's empty rows, no entry arrays.
  COOMatrixT<double, int, int> outside;
  outside.setSizes(2, 2);
  outside.setValue(7, 0, 1.0, kSetValue);
  CSR<double> fresh;
  outside.toCSR(fresh);
  EXPECT_EQ(fresh.getRows(), 2);
  EXPECT_EQ(fresh.getNnzs(), 0);
  EXPECT_EQ(fresh.getColIdx(), nullptr);
  EXPECT_EQ(host(fresh).rowPtr, (std::vector<int>{0, 0, 0}));
}

TEST(COOMatrixToCSRDeathTest, ColumnsAndDeviceAreChecked) {
  COOMatrixT<double, int, long> part;
  part.setSizes(2, 3);
  part.setValue(1, (1L << 32) + 1, 1.0, kSetValue);  // narrowed it would read as column 1
  CSR<double> out;
  EXPECT_DEATH(part.toCSR(out), "toCSR: row 1 holds column 4294967297 outside \\[0, 3\\)");
  COOMatrixT<int, int, int> negative;
  negative.setSizes(1, 3);
  negative.setValue(0, -1, 1, kSetValue);
  CSR<int> outInt;
  EXPECT_DEATH(negative.toCSR(outInt), "toCSR: row 0 holds column -1 outside \\[0, 3\\)");
  if (!test::haveGpu()) return;
  COOMatrixT<int, int, int> fine;
  fine.setSizes(1, 3);
  fine.setValue(0, 1, 1, kSetValue);
  outInt.create(1, 3, 0, Device::getAllDevices()[1]);
  EXPECT_DEATH(fine.toCSR(outInt), "toCSR: out must be a host matrix, not on ");
}

}  // namespace
}  // namespace quarn
