// Row and column selection of the CSR matrix.
#include <gtest/gtest.h>

#include <vector>

#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// 4 x 8: row 0 {(5, 1), (1, 2)}, row 1 {(3, 3)}, row 2 {(4, 4), (7, 5), (3, 6)}, row 3 empty.
CSR<long> sample(const Device& device) {
  // Row 3 is empty because row pointer entries 3 and 4 are both 6. Columns within a row are
  // unsorted (row 0 lists 5 before 1), so the tests also show that selection keeps the stored
  // entry order.
  return makeCsr<long>(4, 8, {0, 2, 3, 6, 6}, {5, 1, 3, 4, 7, 3}, {1, 2, 3, 4, 5, 6}, device);
}

// Without keep, the result has one row per index in list order; {2, 0} gives row 2's three
// entries, then row 0's two. With keep, all 4 rows stay, and only listed rows keep their entries.
// A repeated index gives repeated rows without keep, but only one copy of the row with keep.
TEST(CSRMatrixSelect, Rows) {
  const struct {
    std::vector<int> indices;
    bool keep;
    int rows;
    HostCsr<long> expected;
  } cases[] = {
      {{2, 0}, false, 2, {{0, 3, 5}, {4, 7, 3, 5, 1}, {4, 5, 6, 1, 2}}},
      {{2, 0}, true, 4, {{0, 2, 2, 5, 5}, {5, 1, 4, 7, 3}, {1, 2, 4, 5, 6}}},
      {{1, 1}, false, 2, {{0, 1, 2}, {3, 3}, {3, 3}}},
      {{1, 1}, true, 4, {{0, 0, 1, 1, 1}, {3}, {3}}},
      {{3}, false, 1, {{0, 0}, {}, {}}},
      {{}, true, 4, {{0, 0, 0, 0, 0}, {}, {}}},
  };
  for (const Device& device : test::parityDevices()) {
    const CSR<long> m = sample(device);
    for (const auto& c : cases) {
      SCOPED_TRACE(device.getString() + (c.keep ? " keep" : "") + " " + std::to_string(c.indices.size()));
      // out starts on m's record, and the last check shows that writing out never alters m.
      CSR<long> out = m;  // a used handle, sharing the source's record
      m.getSelectedRows(makeDense<int>(static_cast<int>(c.indices.size()), 1, c.indices, device), out, c.keep);
      EXPECT_EQ(out.getRows(), c.rows);
      EXPECT_EQ(out.getCols(), 8);
      EXPECT_EQ(out.getDevice(), device);
      EXPECT_EQ(host(out), c.expected);
      EXPECT_EQ(host(m), host(sample(device))) << "the source is unchanged";
    }
    CSR<long> out = m;
    // An empty index list without keep gives the default 0-row host matrix, even for a matrix on
    // another device.
    m.getSelectedRows(makeDense<int>(0, 1, {}, device), out, false);
    EXPECT_EQ(out.getRows(), 0);
    EXPECT_EQ(out.getDevice(), Device(0, 0));
  }
}

// The first index outside [0, rows) is reported with its position. Here 4 at position 1 is named
// even though -1 follows it.
TEST(CSRMatrixSelectDeathTest, RowsOutsideOrElsewhereAreRefusedBeforeAnyWrite) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const CSR<long> m = sample(device);
    CSR<long> out = sample(device);
    EXPECT_DEATH(m.getSelectedRows(makeDense<int>(3, 1, {0, 4, -1}, device), out, false),
                 "getSelectedRows: indices\\[1\\] = 4 is not a row of the 4-row matrix");
    EXPECT_DEATH(m.getSelectedRows(makeDense<int>(1, 1, {-1}, device), out, true),
                 "getSelectedRows: indices\\[0\\] = -1 is not a row of the 4-row matrix");
  }
  // A default matrix has 0 rows, so index 0 is already outside.
  const CSR<long> entryLess;  // 0 rows: every index is outside
  CSR<long> out;
  EXPECT_DEATH(entryLess.getSelectedRows(makeDense<int>(1, 1, {0}), out, false), "is not a row of the 0-row matrix");
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  // The indices must be on the matrix's device before any row is read.
  EXPECT_DEATH(sample(Device(0, 0)).getSelectedRows(makeDense<int>(1, 1, {0}, gpu), out, false),
               "Check failed: indices.getDevice\\(\\) == device getSelectedRows: indices must on the same device");
  // Column selection checks the device of its list as well.
  EXPECT_DEATH(sample(gpu).getSelectedCols(makeDense<int>(1, 1, {0}), out, 0),
               "getSelectedCols: indices must on the same device");
}

// Each source column found in the list is kept, and its output column is the source column plus
// offset: with offset 10, column 7 becomes 17. Unlisted columns are dropped, a repeated list entry
// does not repeat entries, and the stored order is kept. The result's column count is the list
// length.
TEST(CSRMatrixSelect, Columns) {
  const struct {
    std::vector<int> list;
    int offset;
    HostCsr<long> expected;
  } cases[] = {
      {{3, 4, 5}, -3, {{0, 1, 2, 4, 4}, {2, 0, 1, 0}, {1, 3, 4, 6}}},
      {{1, 5}, 0, {{0, 2, 2, 2, 2}, {5, 1}, {1, 2}}},
      {{0, 2, 6}, 0, {{0, 0, 0, 0, 0}, {}, {}}},
      {{1, 3, 3, 7}, 10, {{0, 1, 2, 4, 4}, {11, 13, 17, 13}, {2, 3, 5, 6}}},
  };
  for (const Device& device : test::parityDevices()) {
    const CSR<long> m = sample(device);
    for (const auto& c : cases) {
      SCOPED_TRACE(device.getString() + " offset " + std::to_string(c.offset));
      CSR<long> out = m;
      m.getSelectedCols(makeDense<int>(static_cast<int>(c.list.size()), 1, c.list, device), out, c.offset);
      EXPECT_EQ(out.getRows(), 4);
      EXPECT_EQ(out.getCols(), static_cast<int>(c.list.size()));
      EXPECT_EQ(out.getDevice(), device);
      EXPECT_EQ(host(out), c.expected);
    }
    CSR<long> out = m;
    // An empty list gives the default 0-row host matrix.
    m.getSelectedCols(makeDense<int>(0, 1, {}, device), out, 0);
    EXPECT_EQ(out.getRows(), 0);
    EXPECT_EQ(out.getDevice(), Device(0, 0));
    // No rows: a 0 x n matrix, no kernel, no row pointer to write.
    CSR<long> noRows;
    noRows.create(0, 8, 0, device);
    // The launch counter restarts here so only the next call is counted.
    test::resetGpuWork();
    // With zero rows, the result is 0 x 2 with no row pointer, and no kernel is launched where
    // launches are counted.
    noRows.getSelectedCols(makeDense<int>(2, 1, {1, 2}, device), out, 0);
    EXPECT_EQ(out.getRows(), 0);
    EXPECT_EQ(out.getCols(), 2);
    EXPECT_EQ(out.getRowPtr(), nullptr);
    if (test::countsGpuWork(device)) EXPECT_EQ(test::gpuWork().launches, 0);
  }
}

}  // namespace
}  // namespace quarn
