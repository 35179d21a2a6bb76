// Sums of distributed CSR matrices and the diagonal update, against dense host
// references on cpu:0 and the simulated cuda:0.
#include <gtest/gtest.h>

#include <limits>

#include "common/TestDevices.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// An empty typed fixture. It only carries TypeParam, so each sum test runs once for every matrix
// type in test::AllParCSRMatrices.
template <class M>
class ParCSRMatrixSumTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixSumTest, test::AllParCSRMatrices);

TYPED_TEST(ParCSRMatrixSumTest, SumHasTheUnionPattern) {
  using V = test::ValueT<TypeParam>;
  // Each case runs once per parity device, and SCOPED_TRACE labels any failure with that device's
  // string.
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // X = [[1, 2], [0, 3]] with row 0 stored as (1: 2), (0: 1); Y = [[-1, 0], [4, 0]].
    const TypeParam X = test::makeParCsr<TypeParam>(2, 2, {0, 2, 3}, {1, 0, 1}, vals<V>({2, 1, 3}), device);
    // Y stores one entry per row, both in column 0: row 0 holds (0: -1) and row 1 holds (0: 4).
    const TypeParam Y = test::makeParCsr<TypeParam>(2, 2, {0, 1, 2}, {0, 0}, vals<V>({-1, 4}), device);
    TypeParam Z;
    // Z = 1 X + 2 Y over the union of the two patterns. Z(0,0) = 1 + 2(-1) = -1, Z(0,1) = 2,
    // Z(1,0) = 0 + 2(4) = 8 and Z(1,1) = 3. That gives four stored entries, on the operands'
    // device and communicator.
    TypeParam::matadd(val<V>(1), X, val<V>(2), Y, Z);
    EXPECT_EQ(test::denseOf(Z), vals<V>({-1, 2, 8, 3}));
    EXPECT_EQ(Z.getNnzs(), 4);
    EXPECT_EQ(Z.getDevice(), device);
    EXPECT_EQ(Z.getComm(), kWorld);
    // The operands' merged rows are sorted in place.
    EXPECT_EQ(test::host(X.getLocalMatrix(0)).col, (std::vector<int>{0, 1, 1}));
    // Cancellation keeps a stored zero.
    TypeParam::matadd(val<V>(1), X, val<V>(1), Y, Z);
    // 1 X + 1 Y makes (0,0) = 1 - 1 = 0. The entry stays in the pattern, so the count is still 4.
    EXPECT_EQ(test::denseOf(Z), vals<V>({0, 2, 4, 3}));
    EXPECT_EQ(Z.getNnzs(), 4);
    // X as both operands and as the output.
    TypeParam W = X;
    // W shares X's record and is both operands and the output: W = 1 X + 2 X = 3 X = {3, 6, 0, 9}.
    // The next line checks that X still reads {1, 2, 0, 3}, so the result is not written through
    // the shared record.
    TypeParam::matadd(val<V>(1), W, val<V>(2), W, W);
    EXPECT_EQ(test::denseOf(W), vals<V>({3, 6, 0, 9}));
    EXPECT_EQ(test::denseOf(X), vals<V>({1, 2, 0, 3}));  // X's record is not W's new one
    // An all-zero operand: the other's copy, scaled; nothing at all: no block.
    TypeParam zero;
    // A 2 x 2 matrix with its shape, device and communicator, but no stored block.
    zero.create(2, 2, device, kWorld);
    // 1·0 + 3 Y: only Y's entries appear, scaled to -3 and 12.
    TypeParam::matadd(val<V>(1), zero, val<V>(3), Y, Z);
    EXPECT_EQ(test::denseOf(Z), vals<V>({-3, 0, 12, 0}));
    // With neither operand storing a block, Z keeps the 2 x 2 shape and the device but holds no
    // entries.
    TypeParam::matadd(val<V>(1), zero, val<V>(3), zero, Z);
    EXPECT_EQ(Z.getNnzs(), 0);
    EXPECT_EQ(Z.getRows(), 2);
    EXPECT_EQ(Z.getCols(), 2);
    EXPECT_EQ(Z.getDevice(), device);
  }
}

// Default-constructed operands replace Z's earlier contents with an empty record: zero rows, zero
// entries and no row parts.
TEST(ParCSRMatrixSum, TwoDefaultOperandsGiveAnEmptyMatrix) {
  using M = ParCSRMatrixT<double, long, int>;
  const M X, Y;
  // Z starts as a nonempty tridiagonal matrix, so the asserts show that it was overwritten rather
  // than left alone.
  M Z = test::tridiagonal<M>(Device(0, 0));
  M::matadd(1, X, 1, Y, Z);
  EXPECT_EQ(Z.getRows(), 0);
  EXPECT_EQ(Z.getNnzs(), 0);
  EXPECT_EQ(Z.getRowPartitioner().getNumParts(), 0);
}

TYPED_TEST(ParCSRMatrixSumTest, DiagonalUpdateAddsAndAppends) {
  using V = test::ValueT<TypeParam>;
  using Vec = test::VectorOf<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // [[4, -1, 0], [-1, 0, -1], [0, -1, 5]] with row 1 storing no diagonal.
    const TypeParam A = test::makeParCsr<TypeParam>(3, 3, {0, 2, 4, 6}, {0, 1, 0, 2, 1, 2},
                                                    vals<V>({4, -1, -1, -1, -1, 5}), device);
    // A 3 x 1 column of ones on the same device as A.
    const auto ones = test::column<TypeParam>({1, 1, 1}, device);
    TypeParam out;
    // As smoothed aggregation adds the identity: y without values reads as ones.
    TypeParam::axpbyDiag(val<V>(1), ones, val<V>(1), Vec(), A, out);
    EXPECT_EQ(test::denseOf(out), vals<V>({5, -1, 0, -1, 1, -1, 0, -1, 6}));
    // Row 1's new diagonal comes after its stored columns 0 and 2. The row is not re-sorted.
    EXPECT_EQ(test::host(out.getLocalMatrix(0)).col, (std::vector<int>{0, 1, 0, 2, 1, 1, 2}));  // appended last
    // A is untouched because out is a separate matrix.
    EXPECT_EQ(test::denseOf(A), vals<V>({4, -1, 0, -1, 0, -1, 0, -1, 5}));
    // x and y read: 2 x_i + 3 y_i a_ii.
    const auto y = test::column<TypeParam>({1, 2, 3}, device);
    // Each diagonal becomes 2 x_i + 3 y_i a_ii: row 0 is 2 + 3·1·4 = 14, row 1 is 2 + 3·2·0 = 2
    // and row 2 is 2 + 3·3·5 = 47. Off-diagonal entries are copied unchanged.
    TypeParam::axpbyDiag(val<V>(2), ones, val<V>(3), y, A, out);
    EXPECT_EQ(test::denseOf(out), vals<V>({14, -1, 0, -1, 2, -1, 0, -1, 47}));
    // No block: alpha x_i on every diagonal inside the columns.
    TypeParam zero;
    zero.create(3, 3, device, kWorld);
    // With no block, every diagonal is alpha·1 = 2, giving three stored entries.
    TypeParam::axpbyDiag(val<V>(2), ones, val<V>(1), Vec(), zero, out);
    EXPECT_EQ(test::denseOf(out), vals<V>({2, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(out.getNnzs(), 3);
    // out as A; 5 x 3 with no diagonal: rows 0 to 2 gain one, rows 3 and 4 none.
    TypeParam tall = test::makeParCsr<TypeParam>(5, 3, {0, 1, 2, 3, 4, 5}, {1, 0, 0, 1, 2},
                                                 vals<V>({7, 7, 7, 7, 7}), device);
    const auto fiveOnes = test::column<TypeParam>({1, 1, 1, 1, 1}, device);
    // tall is both A and out. Rows 0, 1 and 2 store only off-diagonal 7s, so each gains a diagonal
    // of 1 + 0. Rows 3 and 4 have no column equal to their index. That makes 5 + 3 = 8 entries.
    TypeParam::axpbyDiag(val<V>(1), fiveOnes, val<V>(1), Vec(), tall, tall);
    EXPECT_EQ(test::denseOf(tall), vals<V>({1, 7, 0, 7, 1, 0, 7, 0, 1, 0, 7, 0, 0, 0, 7}));
    EXPECT_EQ(tall.getNnzs(), 8);
    // A without parts: out without blocks of A's shape, device and comm.
    TypeParam noParts;
    // 3 x 0 leaves no column part, so both x and y can be empty.
    noParts.create(3, 0, device, kWorld);
    TypeParam::axpbyDiag(val<V>(1), Vec(), val<V>(1), Vec(), noParts, out);
    EXPECT_EQ(out.getRows(), 3);
    EXPECT_EQ(out.getCols(), 0);
    EXPECT_EQ(out.getNnzs(), 0);
    EXPECT_EQ(out.getDevice(), device);
  }
}

// With beta 0, A's inf and NaN diagonals are not read. Reading them would produce NaN, since 0 ·
// inf is NaN. Here out_ii is simply 3 x_i, which gives 3 and 6.
TEST(ParCSRMatrixSum, DiagonalUpdateWithZeroBetaIgnoresTheDiagonal) {
  using M = ParCSRMatrixT<double, long, int>;
  const double inf = std::numeric_limits<double>::infinity();
  for (const Device& device : test::parityDevices()) {
    const M A = test::makeParCsr<M>(2, 2, {0, 1, 2}, {0, 1}, {inf, std::nan("")}, device);
    M out;
    M::axpbyDiag(3, test::column<M>({1, 2}, device), 0, ParMatrixT<double, long, int>(), A, out);
    EXPECT_EQ(test::denseOf(out), (std::vector<double>{3, 0, 0, 6}));
  }
}

// beta = i has a zero real part but is nonzero as a complex value, so a_ii counts: 1 + i·1·2 = 1 +
// 2i.
TEST(ParCSRMatrixSum, ComplexBetaCountsWhenOnlyItsImaginaryPartIsSet) {
  using V = Complex<double>;
  using M = ParCSRMatrixT<V, long, int>;
  for (const Device& device : test::parityDevices()) {
    const M A = test::makeParCsr<M>(1, 1, {0, 1}, {0}, {V(2, 0)}, device);
    M out;
    M::axpbyDiag(V(1, 0), test::column<M>({1}, device), V(0, 1), ParMatrixT<V, long, int>(), A, out);
    EXPECT_EQ(test::denseOf(out), (std::vector<V>{V(1, 2)}));
  }
}

using M = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;

// EXPECT_DEATH treats each expected message as a regex, so the parentheses in the check text are
// escaped.
TEST(ParCSRMatrixSumDeathTest, OperandsAreChecked) {
  const M X = test::tridiagonal<M>(Device(0, 0));
  M Z;
  M bigger;
  // bigger has 4 rows where X has 3, so the row partitioners differ.
  bigger.create(4, 3, Device(0, 0), kWorld);
  EXPECT_DEATH(M::matadd(1, X, 1, bigger, Z),
               "Check failed: X.getRowPartitioner\\(\\) == Y.getRowPartitioner\\(\\) && X.getColPartitioner\\(\\) == "
               "Y.getColPartitioner\\(\\) aXpbY: partition should be same");
  M otherComm;
  // Same shape and device, but a different communicator value.
  otherComm.create(3, 3, Device(0, 0), kWorld + 1);
  EXPECT_DEATH(M::matadd(1, X, 1, otherComm, Z), "Check failed: X.getComm\\(\\) == Y.getComm\\(\\) aXpbY: comm should be same");
  // longX has 4 rows against A's 3. It is passed as x here and as y on the next check.
  const Vec longX(4, 1, Device(0, 0), kWorld);
  EXPECT_DEATH(M::axpbyDiag(1, longX, 1, Vec(), X, Z),
               "Check failed: x.getRowPartitioner\\(\\) == A.getRowPartitioner\\(\\) axpbyDiag: partition should be same");
  EXPECT_DEATH(M::axpbyDiag(1, Vec(), 1, longX, X, Z),
               "Check failed: y.getRowPartitioner\\(\\) == A.getRowPartitioner\\(\\) axpbyDiag: partition should be same");
  // The device checks need a second device, so they are skipped when no GPU is present.
  // parityDevices()[1] is that device.
  if (!test::haveGpu()) return;
  const Device gpu = test::parityDevices()[1];
  M onGpu;
  onGpu.create(3, 3, gpu, kWorld);
  EXPECT_DEATH(M::matadd(1, X, 1, onGpu, Z), "Check failed: X.getDevice\\(\\) == Y.getDevice\\(\\) aXpbY: device should be same");
  const Vec gpuX(3, 1, gpu, kWorld);
  // x is on the GPU while A stays on cpu:0.
  EXPECT_DEATH(M::axpbyDiag(1, gpuX, 1, Vec(), X, Z), "axpbyDiag: A and x must on the same device");
}

}  // namespace
}  // namespace quarn
