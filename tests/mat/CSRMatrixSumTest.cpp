// Sums of CSR matrices and the diagonal update.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/TestDevices.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// A: row 0 {(2, 1), (0, 2)}, row 1 {(3, 5), (1, 6), (3, 7)}.
CSR<double> sumA(const Device& device) {
  return makeCsr<double>(2, 4, {0, 2, 5}, {2, 0, 3, 1, 3}, {1, 2, 5, 6, 7}, device);
}
// B: row 0 {(1, 3), (2, 4)}, row 1 {(3, 8)}.
CSR<double> sumB(const Device& device) { return makeCsr<double>(2, 4, {0, 2, 3}, {1, 2, 3}, {3, 4, 8}, device); }
// 1 A + 10 B: row 0 sorted and merged; row 1 pairs A's first column 3 with B's.
const HostCsr<double> kSum{{0, 3, 6}, {0, 1, 2, 1, 3, 3}, {2, 30, 41, 6, 85, 7}};

TEST(CSRMatrixSum, MergesSortedRows) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const CSR<double> A = sumA(device), B = sumB(device);
    CSR<double> C;
    CSR<double>::matadd(1.0, A, 10.0, B, C);
    EXPECT_EQ(C.getRows(), 2);
    EXPECT_EQ(C.getCols(), 4);
    EXPECT_EQ(C.getDevice(), device);
    EXPECT_EQ(host(C), kSum);
    EXPECT_EQ(host(A).col, (std::vector<int>{0, 2, 1, 3, 3})) << "the operands' rows are sorted in place";
    EXPECT_EQ(host(A).val, (std::vector<double>{2, 1, 6, 5, 7}));
    // A used result, and results aliasing an operand: each gets a new record.
    const CSR<double> former = C;
    CSR<double>::matadd(1.0, A, 10.0, B, C);
    EXPECT_EQ(host(C), kSum);
    EXPECT_NE(C.getValues(), former.getValues());
    CSR<double> a = sumA(device);
    CSR<double>::matadd(1.0, a, 10.0, B, a);
    EXPECT_EQ(host(a), kSum);
    CSR<double> b = sumB(device);
    CSR<double>::matadd(1.0, A, -1.0, A, b);  // A - A: A's pattern, zeros
    EXPECT_EQ(host(b).col, host(A).col);
    EXPECT_EQ(host(b).val, std::vector<double>(5, 0.0));
  }
}

TEST(CSRMatrixSum, AnEntryLessTermGivesAScaledCopy) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const CSR<double> none;  // 0 x 0 on the host: neither shape nor device compared
    const CSR<double> B = sumB(device);
    CSR<double> C;
    CSR<double>::matadd(1.0, none, 2.0, B, C);
    EXPECT_EQ(C.getDevice(), device);
    EXPECT_EQ(host(C).val, (std::vector<double>{6, 8, 16}));
    EXPECT_NE(C.getValues(), B.getValues());
    CSR<double>::matadd(3.0, B, 2.0, none, C);
    EXPECT_EQ(host(C).val, (std::vector<double>{9, 12, 24}));
    CSR<double>::matadd(3.0, none, 2.0, none, C);
    EXPECT_EQ(C.getRows(), 0);
    EXPECT_EQ(C.getDevice(), Device(0, 0));
  }
}

TEST(CSRMatrixSumDeathTest, OperandsMustAgree) {
  const auto twoByThree = makeCsr<double>(2, 3, {0, 1, 1}, {0}, {1});
  const auto threeByTwo = makeCsr<double>(3, 2, {0, 1, 1, 1}, {0}, {1});
  CSR<double> C;
  EXPECT_DEATH(CSR<double>::matadd(1.0, twoByThree, 1.0, threeByTwo, C),
               "Check failed: A.getRows\\(\\) == B.getRows\\(\\) && A.getCols\\(\\) == B.getCols\\(\\) add: A and B "
               "must has same dim");
  if (!test::haveGpu()) return;
  EXPECT_DEATH(CSR<double>::matadd(1.0, twoByThree, 1.0, twoByThree.toDevice(Device::getAllDevices()[1]), C),
               "Check failed: A.getDevice\\(\\) == B.getDevice\\(\\) add: A and B must on the same device");
}

// 3 x 3: row 0 {(0, 2), (1, 1)}, row 1 {(0, 4)} without its diagonal, row 2 {(2, 3)}.
CSR<double> diagSample(const Device& device) {
  return makeCsr<double>(3, 3, {0, 2, 3, 4}, {0, 1, 0, 2}, {2, 1, 4, 3}, device);
}

TEST(CSRMatrixSum, DiagonalUpdate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Dense<double> ones = makeDense<double>(3, 1, {1, 1, 1}, device);
    const Dense<double> x = makeDense<double>(3, 1, {5, 6, 7}, device);
    CSR<double> out;
    // y without values reads as ones: a_ii becomes 1 + a_ii; row 1 gains (1, 1) last.
    CSR<double>::axpbyDiag(1.0, ones, 1.0, Dense<double>(), diagSample(device), out, 0, 0);
    EXPECT_EQ(host(out), (HostCsr<double>{{0, 2, 4, 5}, {0, 1, 0, 1, 2}, {3, 1, 4, 1, 4}}));
    EXPECT_EQ(out.getDevice(), device);
    // beta 0: alpha x_i whatever a_ii was (NaN included).
    auto withNan = makeCsr<double>(3, 3, {0, 2, 3, 4}, {0, 1, 0, 2}, {nan, 1, 4, 3}, device);
    CSR<double>::axpbyDiag(2.0, x, 0.0, ones, withNan, withNan, 0, 0);  // into its own operand
    EXPECT_EQ(host(withNan).val, (std::vector<double>{10, 1, 4, 12, 14}));
    // A vector resized down to no values keeps a stale buffer: still read as absent.
    Dense<double> stale = makeDense<double>(3, 1, {9, 9, 9}, device);
    stale.resize(0, 1, device);
    CSR<double>::axpbyDiag(1.0, stale, 2.0, stale, diagSample(device), out, 0, 0);
    EXPECT_EQ(host(out).val, (std::vector<double>{4, 1, 4, 0, 6}));
  }
}

TEST(CSRMatrixSum, DiagonalUpdateOfAnOffsetBlock) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Dense<double> x = makeDense<double>(2, 1, {5, 6}, device);
    // Rows 2 and 3 of the global matrix, columns 0..3: diagonals in columns 2 and 3.
    const auto block = makeCsr<double>(2, 4, {0, 1, 3}, {0, 3, 1}, {1, 2, 3}, device);
    CSR<double> out;
    CSR<double>::axpbyDiag(1.0, x, 1.0, Dense<double>(), block, out, 2, 0);
    EXPECT_EQ(host(out), (HostCsr<double>{{0, 2, 4}, {0, 2, 3, 1}, {1, 5, 8, 3}}));
    // A 2 x 2 block at the same offsets holds no diagonal column: a plain copy.
    const auto left = makeCsr<double>(2, 2, {0, 1, 2}, {0, 1}, {1, 2}, device);
    CSR<double>::axpbyDiag(1.0, x, 1.0, Dense<double>(), left, out, 2, 0);
    EXPECT_EQ(host(out), host(left));
    // Rows but no entries (its row pointer never written): A's shape and device
    // with alpha x_i where the diagonal lies in the block.
    CSR<double> none;
    none.create(3, 4, 0, device);
    CSR<double>::axpbyDiag(2.0, makeDense<double>(3, 1, {5, 6, 7}, device), 1.0, Dense<double>(), none, out, 2, 0);
    EXPECT_EQ(out.getRows(), 3);
    EXPECT_EQ(out.getCols(), 4);
    EXPECT_EQ(out.getDevice(), device);
    EXPECT_EQ(host(out), (HostCsr<double>{{0, 1, 2, 2}, {2, 3}, {10, 12}}));
    CSR<double>::axpbyDiag(2.0, x, 1.0, Dense<double>(), CSR<double>(), out, 0, 0);
    EXPECT_EQ(out.getRows(), 0);
    EXPECT_EQ(out.getDevice(), Device(0, 0));
  }
}

TEST(CSRMatrixSumDeathTest, DiagonalFactorsAreChecked) {
  const auto A = diagSample(Device(0, 0));
  CSR<double> out;
  EXPECT_DEATH(CSR<double>::axpbyDiag(1.0, makeDense<double>(2, 1, {1, 1}), 1.0, Dense<double>(), A, out, 0, 0),
               "axpbyDiag: x holds 2 values, A has 3 rows");
  EXPECT_DEATH(CSR<double>::axpbyDiag(1.0, Dense<double>(), 1.0, makeDense<double>(1, 1, {1}), A, out, 0, 0),
               "axpbyDiag: y holds 1 values, A has 3 rows");
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  EXPECT_DEATH(CSR<double>::axpbyDiag(1.0, makeDense<double>(3, 1, {1, 1, 1}, gpu), 1.0, Dense<double>(), A, out, 0, 0),
               "axpbyDiag: A and x must on the same device");
}

}  // namespace
}  // namespace quarn
