// Sorting rows in place and the transpose of the CSR matrix.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

TEST(CSRMatrixOrder, SortRowsMovesValuesWithTheirColumns) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<double> m = makeCsr<double>(1, 4, {0, 4}, {3, 0, 3, 1}, {10, 20, 30, 40}, device);
    const CSR<double> shared = m;
    m.sortRows();
    EXPECT_EQ(host(shared).col, (std::vector<int>{0, 1, 3, 3}));
    EXPECT_EQ(host(shared).val, (std::vector<double>{20, 40, 10, 30}));
    CSR<double> none;
    none.create(2, 2, 0, device);  // row pointer never written: nothing may read it
    none.sortRows();
  }
}

// 2 x 3 with (0, 2, x), (1, 0, y), (1, 2, z).
template <class V>
CSR<V> twoByThree(const Device& device, V x, V y, V z) {
  return makeCsr<V>(2, 3, {0, 1, 3}, {2, 0, 2}, {x, y, z}, device);
}

TEST(CSRMatrixOrder, TransposeAndBack) {
  using C = Complex<double>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto a = twoByThree<C>(device, C(1, 1), C(2, -1), C(3, 0));
    CSR<C> t;
    a.transpose(t);
    EXPECT_EQ(t.getRows(), 3);
    EXPECT_EQ(t.getCols(), 2);
    EXPECT_EQ(t.getDevice(), device);
    EXPECT_EQ(host(t).rowPtr, (std::vector<int>{0, 1, 1, 3}));
    EXPECT_EQ(host(t).col, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(host(t).val, (std::vector<C>{C(2, -1), C(1, 1), C(3, 0)})) << "not conjugated";
    // Twice: the matrix back with every row sorted.
    const auto unsorted = makeCsr<double>(2, 3, {0, 2, 3}, {2, 0, 1}, {1, 2, 3}, device);
    CSR<double> once, twice;
    unsorted.transpose(once);
    once.transpose(twice);
    EXPECT_EQ(host(twice), host(makeCsr<double>(2, 3, {0, 2, 3}, {0, 2, 1}, {2, 1, 3}, device)));
  }
}

TEST(CSRMatrixOrder, TransposeTargets) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto expected = makeCsr<double>(2, 2, {0, 1, 3}, {0, 0, 1}, {2, 1, 3}, device);
    // The square matrix into its own handle, and into a second handle of its
    // record: both get a new record, the source's arrays stay intact.
    CSR<double> a = makeCsr<double>(2, 2, {0, 2, 3}, {0, 1, 1}, {2, 1, 3}, device);
    const CSR<double> original = a;
    CSR<double> alias = a;
    a.transpose(alias);
    EXPECT_EQ(host(alias), host(expected));
    EXPECT_EQ(host(original), host(a));
    a.transpose(a);
    EXPECT_EQ(host(a), host(expected));
    EXPECT_EQ(host(original).col, (std::vector<int>{0, 1, 1}));
    // A fitting target of its own is reused: every handle of it sees the result.
    CSR<double> out;
    out.create(2, 2, 3, device);
    const CSR<double> watcher = out;
    original.transpose(out);
    EXPECT_EQ(out.getValues(), watcher.getValues());
    EXPECT_EQ(host(watcher), host(expected));
    // Without entries: the empty 0 x 0 host matrix, whatever the shape.
    CSR<double> none;
    none.create(5, 3, 0, device);
    none.transpose(out);
    EXPECT_EQ(out.getRows(), 0);
    EXPECT_EQ(out.getDevice(), Device(0, 0));
    EXPECT_EQ(watcher.getRows(), 2) << "the former record is left to its other handles";
  }
}

}  // namespace
}  // namespace quarn
