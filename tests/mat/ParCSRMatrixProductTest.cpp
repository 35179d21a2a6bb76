// Products and transposes of distributed CSR matrices, against dense host
// references on cpu:0 and the simulated cuda:0.
#include <gtest/gtest.h>

#include "common/TestDevices.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// The suite runs once for each type in test::AllParCSRMatrices, and each test loops over both
// parity devices.
template <class M>
class ParCSRMatrixProductTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixProductTest, test::AllParCSRMatrices);

// This is the coarse product R A P with R = P transposed. A (3 x 3) times P (3 x 2) is 3 x 2, and
// R (2 x 3) times that is 2 x 2. P's row 1 is stored out of column order, so the kernels get
// unsorted input.
TYPED_TEST(ParCSRMatrixProductTest, CoarseProductOfTheTransposedProlongation) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam A = test::tridiagonal<TypeParam>(device);
    // P = [[1, 0], [1, 1], [0, 2]], row 1 stored as (1, 0).
    const TypeParam P = test::makeParCsr<TypeParam>(3, 2, {0, 1, 3, 4}, {0, 1, 0, 1}, vals<V>({1, 1, 1, 2}), device);
    const TypeParam R = P.transpose();
    EXPECT_EQ(R.getRows(), 2);
    EXPECT_EQ(R.getCols(), 3);
    EXPECT_EQ(R.getDevice(), device);
    EXPECT_EQ(R.getComm(), kWorld);
    EXPECT_EQ(test::denseOf(R), test::denseTranspose(test::denseOf(P), 3, 2));
    // The products are taken as R (A P), matching the order of the dense reference below.
    TypeParam RAP = R.multiply(A.multiply(P));
    RAP.sortRows();
    const auto denseA = test::denseOf(A), denseP = test::denseOf(P), denseR = test::denseOf(R);
    EXPECT_EQ(test::denseOf(RAP), test::denseProduct(denseR, test::denseProduct(denseA, denseP, 3, 3, 2), 2, 3, 2));
    EXPECT_EQ(RAP.getRows(), 2);
    EXPECT_EQ(RAP.getCols(), 2);
    EXPECT_EQ(RAP.getDevice(), device);
    EXPECT_EQ(RAP.getLocalMatrix(0).getDevice(), device);
  }
}

// Product entries appear in the order their columns are first reached. A's row stores column 1
// first, which reaches B's row 1 and gives column 1, then column 0. That yields col {1, 0}, and
// [1, 1] B = [3, 2].
TYPED_TEST(ParCSRMatrixProductTest, ProductRowsComeInFirstTouchOrder) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // A = [[1, 1]] stored as (1, 0); B = [[3, 0], [0, 2]].
    TypeParam A = test::makeParCsr<TypeParam>(1, 2, {0, 2}, {1, 0}, vals<V>({1, 1}), device);
    const TypeParam B = test::makeParCsr<TypeParam>(2, 2, {0, 1, 2}, {0, 1}, vals<V>({3, 2}), device);
    // The result is written into A while A is also the left operand.
    A.multiply(B, A);  // the output may be an operand
    EXPECT_EQ(test::host(A.getLocalMatrix(0)).col, (std::vector<int>{1, 0}));
    A.sortRows();
    EXPECT_EQ(test::host(A.getLocalMatrix(0)).col, (std::vector<int>{0, 1}));
    EXPECT_EQ(test::denseOf(A), vals<V>({3, 2}));
  }
}

// The transpose counts entries per source column: column 0 has 2 entries, column 1 has 2 and
// column 2 has 1, giving rowPtr {0, 2, 4, 5}. Within each new row, entries follow the source row
// order and then the stored order. Transposing again yields the source with each row sorted,
// keeping both column 1 duplicates and the stored zero.
TYPED_TEST(ParCSRMatrixProductTest, TransposeKeepsDuplicatesAndStoredZeros) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Row 0 unsorted; row 1 stores column 1 twice and a zero in column 0.
    TypeParam S = test::makeParCsr<TypeParam>(2, 3, {0, 2, 5}, {2, 0, 1, 1, 0}, vals<V>({1, 2, 3, 4, 0}), device);
    const TypeParam T = S.transpose();
    EXPECT_EQ(T.getNnzs(), 5);
    const auto t = test::host(T.getLocalMatrix(0));
    EXPECT_EQ(t.rowPtr, (std::vector<int>{0, 2, 4, 5}));
    EXPECT_EQ(t.col, (std::vector<int>{0, 1, 1, 1, 0}));
    EXPECT_EQ(t.val, vals<V>({2, 0, 3, 4, 1}));
    // Twice: the source with sorted rows.
    const auto tt = test::host(T.transpose().getLocalMatrix(0));
    EXPECT_EQ(tt.rowPtr, (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(tt.col, (std::vector<int>{0, 2, 0, 1, 1}));
    EXPECT_EQ(tt.val, vals<V>({2, 1, 0, 3, 4}));
    // Into itself; a sharer keeps the source.
    const TypeParam alias = S;
    // Transposing into itself makes S 3 x 2 while alias still sees the 2 x 3 source.
    S.transpose(S);
    EXPECT_EQ(S.getRows(), 3);
    EXPECT_EQ(test::host(S.getLocalMatrix(0)), t);
    EXPECT_EQ(alias.getRows(), 2);
    EXPECT_EQ(alias.getNnzs(), 5);
  }
}

// zero has sizes from its partitioners but no block. A (3 x 3) times zero (3 x 4) is 3 x 4 with no
// entries, and zero's transpose is 4 x 3.
TYPED_TEST(ParCSRMatrixProductTest, OperandsWithoutEntriesOrPartsGiveEmptyResults) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam A = test::tridiagonal<TypeParam>(device);
    TypeParam zero;
    zero.create(3, 4, device, kWorld);
    // Sizes from the partitioners, no block.
    for (const TypeParam& C : {A.multiply(zero), zero.transpose()}) {
      EXPECT_EQ(C.getNnzs(), 0);
      EXPECT_EQ(C.getDevice(), device);
      EXPECT_EQ(C.getComm(), kWorld);
    }
    EXPECT_EQ(A.multiply(zero).getCols(), 4);
    EXPECT_EQ(zero.transpose().getRows(), 4);
    // Entries on both sides but none in the product: a's column 1 meets b's empty row 1.
    const TypeParam a = test::makeParCsr<TypeParam>(1, 2, {0, 1}, {1}, vals<V>({1}), device);
    const TypeParam b = test::makeParCsr<TypeParam>(2, 2, {0, 1, 1}, {0}, vals<V>({1}), device);
    EXPECT_EQ(a.multiply(b).getNnzs(), 0);
    // Without parts: A's rows x B's columns, c x r for a transpose.
    TypeParam noCols;
    noCols.create(3, 0, device, kWorld);
    const TypeParam product = A.multiply(noCols);
    EXPECT_EQ(product.getRows(), 3);
    EXPECT_EQ(product.getCols(), 0);
    EXPECT_EQ(product.getDevice(), device);
    const TypeParam transposed = noCols.transpose();
    EXPECT_EQ(transposed.getRows(), 0);
    EXPECT_EQ(transposed.getCols(), 3);
    EXPECT_EQ(transposed.getDevice(), device);
    // A default-constructed matrix also transposes, to 0 rows and no entries.
    const TypeParam none = TypeParam().transpose();
    EXPECT_EQ(none.getRows(), 0);
    EXPECT_EQ(none.getNnzs(), 0);
  }
}

// With S = [[1, 1], [0, 1]], S S = [[1, 2], [0, 1]], computed in int values.
TEST(ParCSRMatrixProduct, StrengthGraphSquaredInInt) {
  using M = ParCSRMatrixT<int, long, int>;
  for (const Device& device : test::parityDevices()) {
    const M S = test::makeParCsr<M>(2, 2, {0, 2, 3}, {0, 1, 1}, {1, 1, 1}, device);
    M SS = S.multiply(S);
    SS.sortRows();
    EXPECT_EQ(test::denseOf(SS), (std::vector<int>{1, 2, 0, 1}));
  }
}

// A = [[0, 1+2i]] transposes without conjugation, so A A^T = (1+2i)^2 = 1 + 4i - 4 = -3 + 4i.
TEST(ParCSRMatrixProduct, ComplexValuesAreNotConjugated) {
  using V = Complex<double>;
  using M = ParCSRMatrixT<V, long, int>;
  for (const Device& device : test::parityDevices()) {
    const M A = test::makeParCsr<M>(1, 2, {0, 1}, {1}, {V(1, 2)}, device);
    EXPECT_EQ(test::denseOf(A.transpose()), (std::vector<V>{V(0, 0), V(1, 2)}));
    EXPECT_EQ(test::denseOf(A.multiply(A.transpose())), (std::vector<V>{V(-3, 4)}));
  }
}

using M = ParCSRMatrixT<double, long, int>;

TEST(ParCSRMatrixProductDeathTest, OperandsAreChecked) {
  const M B = test::tridiagonal<M>(Device(0, 0));
  M otherComm;
  otherComm.create(3, 3, Device(0, 0), kWorld + 1);
  EXPECT_DEATH(B.multiply(otherComm), "Check failed: A.getComm\\(\\) == B.getComm\\(\\) A and B should have the same comm");
  // Inner sizes are the local product's check.
  const M wide = test::makeParCsr<M>(3, 4, {0, 1, 1, 1}, {3}, {1});
  EXPECT_DEATH(wide.multiply(B), "multiply: mat1.col1 != mat2.row2");
  const std::vector<Device> gpus = Device::getAllDevices();
  // The device check needs two distinct GPUs, at entries 1 and 2 of the device list.
  if (gpus.size() < 3) return;
  const M first = test::tridiagonal<M>(gpus[1]), second = test::tridiagonal<M>(gpus[2]);
  EXPECT_DEATH(first.multiply(second),
               "Check failed: A.getDevice\\(\\) == B.getDevice\\(\\) A and B should on the same device");
}

}  // namespace
}  // namespace quarn
