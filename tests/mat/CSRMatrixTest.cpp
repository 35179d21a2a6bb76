/*
 * Tests how CSR handles are created, resized, built, copied, scaled, copied in structure only, and
 * checked. Copying a handle shares one record, so some operations are seen by every handle on that
 * record: resize with unchanged rows, scale, and deepCopy into arrays that already fit. Other
 * operations leave the earlier handles on their old arrays: resize with new rows, toDevice, and
 * deepCopy into a differently sized destination. Most tests repeat on each device from
 * test::parityDevices().
 */
#include "mat/CSRMatrix.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// 3 x 4: row 0 {(0, 1), (2, 2)}, row 1 empty, row 2 {(3, 3)}.
CSR<double> sample(const Device& device) { return makeCsr<double>(3, 4, {0, 2, 2, 3}, {0, 2, 3}, {1, 2, 3}, device); }

// A default handle is on host device (0, 0) with no row pointer. create with zero rows still
// allocates no row pointer but keeps the column count. With rows and zero nnz, create allocates
// only the row pointer.
TEST(CSRMatrix, StatesOfCreateAndResize) {
  const CSR<double> empty;
  EXPECT_EQ(empty.getDevice(), Device(0, 0));
  EXPECT_EQ(empty.getRowPtr(), nullptr);
  CSR<double> m;
  m.create(0, 5, 0, Device(0, 0));
  EXPECT_EQ(m.getRowPtr(), nullptr);
  EXPECT_EQ(m.getCols(), 5);
  m.create(4, 3, 0, Device(0, 0));  // shaped
  EXPECT_NE(m.getRowPtr(), nullptr);
  EXPECT_EQ(m.getColIdx(), nullptr);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> a = sample(device);
    const CSR<double> other = a;
    // Both handles share the record, so the new column count shows through other while its arrays
    // stay intact.
    a.resize(3, 9, device);  // same rows and device: only cols changes, seen by every handle
    EXPECT_EQ(other.getCols(), 9);
    EXPECT_EQ(host(other), host(sample(device)));
    // Changing the row count drops the entry arrays and the stored nnz for every sharing handle,
    // and it allocates a fresh row pointer.
    a.resize(2, 2, device);  // new rows: arrays freed, nnz 0, a new row pointer
    EXPECT_EQ(other.getNnzs(), 0);
    EXPECT_EQ(other.getColIdx(), nullptr);
    EXPECT_NE(other.getRowPtr(), nullptr);
    a.resize(0, 2, device);
    EXPECT_EQ(a.getRowPtr(), nullptr);
  }
}

// build calls the first callback to fill the row pointer while the entry arrays are still null.
// The second callback then sees getNnzs() equal to the row pointer's last value, 3, and allocated
// arrays to fill. Each callback runs once.
TEST(CSRMatrix, FourStepsThroughBuild) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    int sized = 0, filled = 0;
    const CSR<double> m = CSR<double>::build(
        3, 4, device,
        [&](CSR<double>& r) {
          ++sized;
          EXPECT_EQ(r.getColIdx(), nullptr);
          toDeviceArray(std::vector<int>{0, 2, 2, 3}, device, r.getRowPtr());
        },
        [&](CSR<double>& r) {
          ++filled;
          EXPECT_EQ(r.getNnzs(), 3);
          toDeviceArray(std::vector<int>{0, 2, 3}, device, r.getColIdx());
          toDeviceArray(std::vector<double>{1, 2, 3}, device, r.getValues());
        });
    EXPECT_EQ(sized + filled, 2);
    EXPECT_EQ(host(m), host(sample(device)));
    EXPECT_EQ(m.getDevice(), device);
    // A row pointer ending in 0 gives nnz 0, so the fill callback is never called.
    const CSR<double> none = CSR<double>::build(
        2, 2, device, [&](CSR<double>& r) { toDeviceArray(std::vector<int>{0, 0, 0}, device, r.getRowPtr()); },
        [&](CSR<double>&) { ADD_FAILURE() << "nothing to fill"; });
    EXPECT_EQ(none.getNnzs(), 0);
    EXPECT_EQ(host(none).rowPtr, (std::vector<int>{0, 0, 0}));
    // With zero rows there is no row pointer, so neither callback runs.
    const CSR<double> noRows = CSR<double>::build(
        0, 3, device, [&](CSR<double>&) { ADD_FAILURE() << "no row pointer to size"; },
        [&](CSR<double>&) { ADD_FAILURE(); });
    EXPECT_EQ(noRows.getCols(), 3);
  }
}

// evaluateNnzs returns the row pointer's last value, 2, without storing it. getNnzs stays 0 until
// resizeNnz sets it.
TEST(CSRMatrix, ResizeNnzAndEvaluateNnzs) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> m;
    m.create(3, 4, 0, device);
    toDeviceArray(std::vector<int>{0, 1, 1, 2}, device, m.getRowPtr());
    EXPECT_EQ(m.evaluateNnzs(), 2);
    EXPECT_EQ(m.getNnzs(), 0);
    // Passing a column count of 0 later leaves cols at 7, so 0 keeps the current count.
    m.resizeNnz(0, 7);  // unchanged count: nothing allocated, cols set
    EXPECT_EQ(m.getCols(), 7);
    EXPECT_EQ(m.getColIdx(), nullptr);
    m.resizeNnz(2, 0);
    EXPECT_EQ(m.getCols(), 7);
    EXPECT_NE(m.getValues(), nullptr);
  }
  // Without a row pointer the result is 0 and nothing is read.
  EXPECT_EQ(CSR<double>().evaluateNnzs(), 0) << "no row pointer: no read";
}

// resizeNnz is only allowed while both entry arrays are null. A resize that keeps the row count
// keeps the arrays, so the second call dies as well.
TEST(CSRMatrixDeathTest, ResizeNnzOnlyBeforeTheEntryArrays) {
  CSR<double> m = sample(Device(0, 0));
  EXPECT_DEATH(m.resizeNnz(3, 0), "Check failed: m_impl->col_idx == 0 && m_impl->values == 0 ");
  m.resize(3, 4, Device(0, 0));  // keeps the arrays
  EXPECT_DEATH(m.resizeNnz(5, 0), "Check failed: m_impl->col_idx == 0");
}

TEST(CSRMatrix, CopiesAndTransfers) {
  const auto devices = Device::getAllDevices();
  for (const Device& from : devices) {
    const CSR<double> a = sample(from);
    for (const Device& to : devices) {
      SCOPED_TRACE(from.getString() + " -> " + to.getString());
      const CSR<double> b = a.toDevice(to);
      EXPECT_EQ(b.getDevice(), to);
      // toDevice always allocates new arrays, even when the target is the source's own device.
      EXPECT_NE(b.getValues(), a.getValues()) << "never shared, also on the own device";
      EXPECT_EQ(host(b), host(a));
    }
    CSR<double> out;
    out.create(3, 4, 3, from);
    const CSR<double> watcher = out;
    // The destination already matches in rows, cols, nnz and device, so its arrays are overwritten
    // in place and watcher sees the copy.
    a.deepCopy(out);  // same sizes and device: reused, seen by every handle
    EXPECT_EQ(out.getValues(), watcher.getValues());
    EXPECT_EQ(host(watcher), host(a));
    CSR<double> other;
    other.create(2, 2, 1, from);
    const CSR<double> kept = other;
    // other gets a new record; kept still holds the old 2 x 2 record.
    a.deepCopy(other);  // sizes differ: a new record
    EXPECT_EQ(kept.getRows(), 2);
    EXPECT_EQ(host(other), host(a));
    CSR<double> self = a;
    // Copying a matrix into its own record leaves its arrays where they were.
    self.deepCopy(self);
    EXPECT_EQ(self.getValues(), a.getValues());
  }
}

// A matrix with 100 rows but no entries copies as the default 0 x 0 host matrix with no row
// pointer: its shape and device are lost.
TEST(CSRMatrix, EntryLessMatricesCopyAsTheEmptyHostMatrix) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> m;
    m.create(100, 100, 0, device);
    // Two copies are checked: a toDevice copy, and a deepCopy into a handle that held the sample
    // beforehand.
    for (const CSR<double>& copy : {m.toDevice(device), [&] {
                                      CSR<double> out = sample(device);
                                      m.deepCopy(out);
                                      return out;
                                    }()}) {
      EXPECT_EQ(copy.getRows(), 0);
      EXPECT_EQ(copy.getCols(), 0);
      EXPECT_EQ(copy.getDevice(), Device(0, 0));
      EXPECT_EQ(copy.getRowPtr(), nullptr);
    }
    CSR<int> pattern;
    m.copyStructure(pattern);
    EXPECT_EQ(pattern.getRows(), 0);
  }
}

// scale changes the values in the record, so the handle shared with a sees them.
TEST(CSRMatrix, ScaleChangesTheSharedValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> a = makeCsr<double>(2, 2, {0, 1, 2}, {0, 1}, {1.5, nan}, device);
    const CSR<double> shared = a;
    CSR<double>::scale(a, 2.0);
    EXPECT_EQ(host(shared).val[0], 3.0);
    // Scaling by zero, even -0.0, writes zeros; a plain multiply would have left NaN * 0 as NaN.
    CSR<double>::scale(a, -0.0);  // zero: NaN becomes 0 too
    EXPECT_EQ(host(shared).val, (std::vector<double>{0, 0}));
    CSR<double> none;
    none.create(3, 3, 0, device);
    CSR<double>::scale(none, 2.0);  // nothing to scale, nothing read
  }
}

// copyStructure may change the value type, here Complex<float> to int. It copies the row pointer
// and column indices into new arrays even when out already has matching sizes.
TEST(CSRMatrix, CopyStructureAlwaysMakesANewRecord) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto a = makeCsr<Complex<float>>(2, 3, {0, 1, 2}, {2, 0}, {Complex<float>(1, 1), Complex<float>(2, 0)},
                                           device);
    CSR<int> out;
    out.create(2, 3, 2, device);
    const CSR<int> former = out;
    a.copyStructure(out);
    EXPECT_NE(out.getColIdx(), former.getColIdx());
    EXPECT_EQ(out.getDevice(), device);
    EXPECT_EQ(fromDevice(device, out.getRowPtr(), 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(fromDevice(device, out.getColIdx(), 2), (std::vector<int>{2, 0}));
  }
}

// The sorted flag requires strictly increasing columns within a row, so a repeated column fails
// only when it is set. When several rules are broken, the message of the earliest check is
// expected. For example, row pointer {0, 2, 1} also ends at 1 instead of nnz 2, but the ordering
// failure is what gets reported.
TEST(CSRMatrixDeathTest, CheckReportsTheFirstViolation) {
  const struct {
    int rows, cols;
    std::vector<int> rowPtr, col;
    bool sorted;
    const char* message;  // empty: passes
  } cases[] = {
      {3, 4, {0, 2, 2, 3}, {2, 0, 3}, false, ""},
      {3, 4, {0, 2, 2, 3}, {2, 0, 3}, true, "Check failed: col_idx\\[jj\\] < col_idx\\[jj\\+1\\] \\(2 vs. 0\\)"},
      {2, 4, {0, 2, 2}, {2, 2}, false, ""},
      {2, 4, {0, 2, 2}, {2, 2}, true, "col_idx\\[jj\\] < col_idx\\[jj\\+1\\] \\(2 vs. 2\\)"},
      {2, 4, {0, 2, 1}, {0, 1}, false, "Check failed: row_ptr\\[i\\] <= row_ptr\\[i\\+1\\] \\(2 vs. 1\\)"},
      {2, 4, {-1, 0, 2}, {0, 1}, false, "Check failed: row_ptr\\[i\\] >= 0 \\(-1 vs. 0\\)"},
      {2, 4, {0, 1, 1}, {0, 1}, false, "Check failed: row_ptr\\[rows\\] == nnzs \\(1 vs. 2\\)"},
      {2, 4, {0, 1, 2}, {0, 4}, false, "Check failed: col_idx\\[i\\] < cols \\(4 vs. 4\\)"},
      {2, 4, {0, 1, 2}, {0, -2}, false, "Check failed: col_idx\\[i\\] >= 0 \\(-2 vs. 0\\)"},
  };
  for (const Device& device : test::parityDevices()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(device.getString() + " " + c.message);
      const auto m = makeCsr<double>(c.rows, c.cols, c.rowPtr, c.col, std::vector<double>(c.col.size(), 1.0), device);
      // An empty message marks a case that must pass.
      if (*c.message == '\0') {
        m.check(c.sorted);
      } else {
        EXPECT_DEATH(m.check(c.sorted), c.message);
      }
    }
  }
  CSR<double> noRows;
  // With zero rows check tests nothing, even with a stored nnz of 5 and sorted set.
  noRows.create(0, 3, 5, Device(0, 0));  // nothing is tested without rows
  noRows.check(true);
}

}  // namespace
}  // namespace quarn
