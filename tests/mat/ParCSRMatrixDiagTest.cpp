// The diagonal of the distributed CSR matrix and its scalings, against dense
// host references on cpu:0 and the simulated cuda:0.
#include <gtest/gtest.h>

#include <limits>

#include "common/TestDevices.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

template <class M>
class ParCSRMatrixDiagTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixDiagTest, test::AllParCSRMatrices);

// Row 1 stores no diagonal entry, row 2 stores it twice (5 first, then 7).
template <class M>
M unevenDiagonal(const Device& device) {
  return test::makeParCsr<M>(3, 3, {0, 2, 4, 7}, {0, 1, 0, 2, 2, 1, 2},
                             vals<test::ValueT<M>>({4, -1, -1, -1, 5, -1, 7}), device);
}

TYPED_TEST(ParCSRMatrixDiagTest, DiagonalTakesTheFirstStoredEntryOrZero) {
  using V = test::ValueT<TypeParam>;
  using Vec = test::VectorOf<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam A = unevenDiagonal<TypeParam>(device);
    const Vec d = A.getDiag(1);  // the returning form always lays out along the rows
    EXPECT_EQ(d.getRows(), 3);
    EXPECT_EQ(d.getCols(), 1);
    EXPECT_EQ(d.getDevice(), device);
    EXPECT_EQ(d.getComm(), kWorld);
    EXPECT_EQ(test::valuesOf(d), vals<V>({4, 0, 5}));

    // A fitting d is overwritten in place: its sharers see the diagonal.
    Vec fitting = test::column<TypeParam>({9, 9, 9}, device);
    const Vec fittingAlias = fitting;
    A.getDiag(fitting, 0);
    EXPECT_EQ(test::valuesOf(fittingAlias), vals<V>({4, 0, 5}));
    // A d of another shape or comm is re-created: its sharers keep the old values.
    Vec wide = test::makeParMatrix<Vec>(3, 2, vals<V>({9, 9, 9, 9, 9, 9}), device);
    Vec otherComm(3, 1, device, kWorld + 1);
    otherComm.fill(val<V>(9));
    const Vec wideAlias = wide, otherAlias = otherComm;
    A.getDiag(wide, 0);
    A.getDiag(otherComm, 0);
    EXPECT_EQ(test::valuesOf(wide), vals<V>({4, 0, 5}));
    EXPECT_EQ(test::valuesOf(otherComm), vals<V>({4, 0, 5}));
    EXPECT_EQ(otherComm.getComm(), kWorld);
    EXPECT_EQ(test::valuesOf(wideAlias), vals<V>({9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(test::valuesOf(otherAlias), vals<V>({9, 9, 9}));

    // No stored block: zeros of the row count; no parts (no columns) too.
    TypeParam zero;
    zero.create(3, 3, device, kWorld);
    Vec z = test::column<TypeParam>({9, 9, 9}, device);
    zero.getDiag(z, 0);
    EXPECT_EQ(test::valuesOf(z), vals<V>({0, 0, 0}));
    TypeParam noParts;
    noParts.create(3, 0, device, kWorld);
    EXPECT_EQ(test::valuesOf(noParts.getDiag(0)), vals<V>({0, 0, 0}));
  }
}

TYPED_TEST(ParCSRMatrixDiagTest, ScalingsKeepThePattern) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam A = test::tridiagonal<TypeParam>(device);
    TypeParam::scale(A, val<V>(2));
    EXPECT_EQ(test::denseOf(A), vals<V>({8, -2, 0, -2, 8, -2, 0, -2, 8}));

    // Rows by (1, 0, 3) times 2: row 1 becomes stored zeros.
    TypeParam rows = test::tridiagonal<TypeParam>(device);
    TypeParam::matmul_aDA(val<V>(2), test::column<TypeParam>({1, 0, 3}, device), rows);
    EXPECT_EQ(test::denseOf(rows), vals<V>({8, -2, 0, 0, 0, 0, 0, -6, 24}));
    EXPECT_EQ(rows.getNnzs(), 7);

    // Columns by (1, 0, 3) times 2.
    TypeParam cols = test::tridiagonal<TypeParam>(device);
    const auto D = test::column<TypeParam>({1, 0, 3}, device);
    TypeParam::matmul_aAD(val<V>(2), D, cols);
    EXPECT_EQ(test::denseOf(cols), vals<V>({8, 0, 0, -2, 0, -6, 0, 0, 24}));
    EXPECT_EQ(cols.getNnzs(), 7);
    // D stays bound as block 0's vector until a product binds its own x.
    typename TypeParam::RawViews views;
    cols.getRawMat(views);
    EXPECT_EQ(views.getData()[0].x, D.getLocalMatrix(-1).getData());
    auto y = cols.matVec(test::column<TypeParam>({1, 1, 1}, device));
    EXPECT_EQ(test::valuesOf(y), vals<V>({8, -8, 24}));

    // Nothing stored: nothing to scale.
    TypeParam zero;
    zero.create(3, 3, device, kWorld);
    TypeParam::scale(zero, val<V>(2));
    TypeParam::matmul_aDA(val<V>(2), D, zero);
    TypeParam::matmul_aAD(val<V>(2), D, zero);
    EXPECT_EQ(zero.getNnzs(), 0);
  }
}

TEST(ParCSRMatrixDiag, ScaleByZeroClearsNaNAndKeepsEntries) {
  using M = ParCSRMatrixT<double, long, int>;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const Device& device : test::parityDevices()) {
    M A = test::makeParCsr<M>(2, 2, {0, 2, 3}, {0, 1, 1}, {nan, inf, 1}, device);
    M::scale(A, 0);
    EXPECT_EQ(A.getNnzs(), 3);
    EXPECT_EQ(test::denseOf(A), (std::vector<double>{0, 0, 0, 0}));
  }
}

TEST(ParCSRMatrixDiag, ComplexScalingsAreNotConjugated) {
  using V = Complex<double>;
  using M = ParCSRMatrixT<V, long, int>;
  using Vec = ParMatrixT<V, long, int>;
  for (const Device& device : test::parityDevices()) {
    const Vec D = test::makeParMatrix<Vec>(2, 1, {V(0, 1), V(1, 0)}, device);
    M rows = test::makeParCsr<M>(2, 2, {0, 1, 2}, {0, 1}, {V(1, 0), V(1, 0)}, device);
    M::matmul_aDA(V(0, 1), D, rows);
    EXPECT_EQ(test::denseOf(rows), (std::vector<V>{V(-1, 0), V(0, 0), V(0, 0), V(0, 1)}));
    M cols = test::makeParCsr<M>(2, 2, {0, 1, 2}, {0, 1}, {V(1, 0), V(1, 0)}, device);
    M::matmul_aAD(V(0, 1), D, cols);
    EXPECT_EQ(test::denseOf(cols), (std::vector<V>{V(-1, 0), V(0, 0), V(0, 0), V(0, 1)}));
  }
}

using M = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;

TEST(ParCSRMatrixDiagDeathTest, ArgumentsAreChecked) {
  const M A = test::tridiagonal<M>(Device(0, 0));
  Vec d(3, 1, Device(0, 0), kWorld);
  EXPECT_DEATH(A.getDiag(d, 1), "Check failed: dim == 0 ParCSRMatrix only support diag with row partition");
  M B = A;
  const Vec longD(4, 1, Device(0, 0), kWorld);
  EXPECT_DEATH(M::matmul_aDA(2, longD, B),
               "Check failed: D.getRowPartitioner\\(\\) == A.getRowPartitioner\\(\\) matmul_aDA: partition should be same");
  // A D whose local block was replaced by a shorter one.
  Vec shortD(3, 1, Device(0, 0), kWorld);
  shortD.setLocalMatrix({test::makeDense<double>(2, 1, {1, 1})});
  EXPECT_DEATH(M::matmul_aDA(2, shortD, B),
               "Check failed: diag.getSize\\(\\) >= end - begin matmul_aDA: D holds 2 values, A owns 3 rows");
  // D along the rows of a 3 x 2 matrix is not along its columns.
  M wide = test::makeParCsr<M>(3, 2, {0, 1, 2, 2}, {0, 1}, {1, 1});
  EXPECT_DEATH(M::matmul_aAD(2, d, wide),
               "Check failed: D.getRowPartitioner\\(\\) == A.getColPartitioner\\(\\) matmul_aAD: partition should be same");
  if (!test::haveGpu()) return;
  const Vec gpuD(3, 1, test::parityDevices()[1], kWorld);
  EXPECT_DEATH(M::matmul_aDA(2, gpuD, B),
               "Check failed: D.getDevice\\(\\) == A.getDevice\\(\\) matmul_aDA: D and A must on the same device");
  EXPECT_DEATH(M::matmul_aAD(2, gpuD, B),
               "Check failed: A.getDevice\\(\\) == x.getDevice\\(\\) aAxpby: A and x must on the same device");
}

}  // namespace
}  // namespace quarn
