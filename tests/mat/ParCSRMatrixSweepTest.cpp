// Row norms and the local relaxation sweeps of the distributed CSR matrix, on
// cpu:0 and the simulated cuda:0.
#include <gtest/gtest.h>

#include <cmath>

#include "common/TestDevices.h"
#include "mat/ParCSRAlgebraTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// An empty typed fixture, instantiated for every matrix type in test::AllParCSRMatrices.
template <class M>
class ParCSRMatrixSweepTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixSweepTest, test::AllParCSRMatrices);

// Row norms in the real type, with the integer types' truncated root.
template <class R>
std::vector<R> norms(const std::vector<double>& exact) {
  std::vector<R> out;
  // Integer value types get the truncated root, so sqrt(17) ≈ 4.12 becomes 4 and sqrt(18) ≈ 4.24
  // also becomes 4. Other types keep the exact value.
  for (double e : exact) out.push_back(static_cast<R>(std::is_integral<R>::value ? std::trunc(e) : e));
  return out;
}

TYPED_TEST(ParCSRMatrixSweepTest, RowNormsOfEveryStoredRow) {
  using V = test::ValueT<TypeParam>;
  using R = RealType<V>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam A = test::tridiagonal<TypeParam>(device);
    // rowNorm(p) returns a new rows x 1 column of real values on A's device.
    const auto two = A.rowNorm(R(2));
    EXPECT_EQ(two.getRows(), 3);
    EXPECT_EQ(two.getCols(), 1);
    EXPECT_EQ(two.getDevice(), device);
    const std::vector<R> got = test::valuesOf(two);
    const std::vector<R> want = norms<R>({std::sqrt(17.0), std::sqrt(18.0), std::sqrt(17.0)});
    // Compared with a tolerance, because the float and complex<float> types round the square root.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(double(got[i]), double(want[i]), 1e-5);
    // out is re-created: a sharer keeps its values.
    using Norms = typename TypeParam::RealVector;
    // out holds 9s, and alias shares its record.
    Norms out = test::makeParMatrix<Norms>(3, 1, {R(9), R(9), R(9)}, device);
    const auto alias = out;
    // out receives the 1-norms 5, 6 and 5 in a re-created record. The next line checks that alias
    // still reads the old 9s.
    A.rowNorm(out, R(1));
    EXPECT_EQ(test::valuesOf(out), (std::vector<R>{R(5), R(6), R(5)}));
    EXPECT_EQ(test::valuesOf(alias), (std::vector<R>{R(9), R(9), R(9)}));
    // A row without entries, and a matrix without blocks, give zeros.
    const TypeParam gap = test::makeParCsr<TypeParam>(2, 2, {0, 1, 1}, {0}, vals<V>({3}), device);
    // Row 0 holds only 3, so its 2-norm is 3. Row 1 stores nothing and gets 0.
    EXPECT_EQ(test::valuesOf(gap.rowNorm(R(2))), (std::vector<R>{R(3), R(0)}));
    TypeParam zero;
    zero.create(3, 3, device, kWorld);
    EXPECT_EQ(test::valuesOf(zero.rowNorm(R(2))), (std::vector<R>{R(0), R(0), R(0)}));
    const TypeParam empty;
    // A default matrix has zero rows, but its norm column still reports one column.
    const auto none = empty.rowNorm(R(2));
    EXPECT_EQ(none.getRows(), 0);
    EXPECT_EQ(none.getCols(), 1);
  }
}

TEST(ParCSRMatrixSweep, RowNormSpecialValues) {
  using C = ParCSRMatrixT<Complex<double>, long, int>;
  using I = ParCSRMatrixT<int, long, int>;
  for (const Device& device : test::parityDevices()) {
    const C c = test::makeParCsr<C>(1, 1, {0, 1}, {0}, {Complex<double>(3, 4)}, device);
    // The complex entry's 2-norm uses its modulus, sqrt(3² + 4²) = 5, and the result is real.
    EXPECT_EQ(test::valuesOf(c.rowNorm(2.0)), (std::vector<double>{5}));
    const I ones = test::makeParCsr<I>(1, 3, {0, 3}, {0, 1, 2}, {1, 1, 1}, device);
    EXPECT_EQ(test::valuesOf(ones.rowNorm(2)), (std::vector<int>{1}));  // sqrt(3) truncated
  }
}

// [[2, 1], [1, 2]], b = (3, 3), x = (0, 0).
TYPED_TEST(ParCSRMatrixSweepTest, SweepsOverTheDiagonalBlock) {
  using V = test::ValueT<TypeParam>;
  // The expected values include 1.5 and 0.75, which integer types cannot hold.
  if (std::is_integral<V>::value) return;  // halves; the integer sweeps have their own test
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam A = test::makeParCsr<TypeParam>(2, 2, {0, 2, 4}, {0, 1, 0, 1}, vals<V>({2, 1, 1, 2}), device);
    const auto b = test::column<TypeParam>({3, 3}, device);
    auto x = test::column<TypeParam>({0, 0}, device);
    const auto alias = x;
    // Jacobi with omega 1 from x = 0 gives x_i = (3 - 0) / 2 = 1.5 for both rows. alias sees the
    // result, so x is updated in its own record.
    A.jacobi(b, x, 1.0);
    EXPECT_EQ(test::valuesOf(alias), vals<V>({1.5, 1.5}));
    x = test::column<TypeParam>({0, 0}, device);
    // The forward sweep uses updated values: x_0 = 3/2 = 1.5, then x_1 = (3 - 1·1.5) / 2 = 0.75.
    A.sor(b, x, 1.0, true);
    EXPECT_EQ(test::valuesOf(x), vals<V>({1.5, 0.75}));
    x = test::column<TypeParam>({0, 0}, device);
    // The backward sweep goes the other way: x_1 = 1.5 first, then x_0 = (3 - 1.5) / 2 = 0.75.
    A.sor(b, x, 1.0, false);
    EXPECT_EQ(test::valuesOf(x), vals<V>({0.75, 1.5}));
    // omega 0 leaves x; no block leaves x.
    A.jacobi(b, x, 0.0);
    A.sor(b, x, 0.0, true);
    TypeParam zero;
    zero.create(2, 2, device, kWorld);
    zero.jacobi(b, x, 1.0);
    zero.sor(b, x, 1.0, true);
    EXPECT_EQ(test::valuesOf(x), vals<V>({0.75, 1.5}));
  }
}

TEST(ParCSRMatrixSweep, IntegerSweepsTruncateOmegaAndSkipZeroDiagonals) {
  using M = ParCSRMatrixT<int, long, int>;
  for (const Device& device : test::parityDevices()) {
    // [[2, 0], [0, 0]]: row 1's zero diagonal leaves x_1 alone.
    M A = test::makeParCsr<M>(2, 2, {0, 1, 2}, {0, 1}, {2, 0}, device);
    const auto b = test::column<M>({4, 4}, device);
    auto x = test::column<M>({1, 7}, device);
    // omega 0.5 truncates to 0, so neither sweep changes x.
    A.jacobi(b, x, 0.5);  // omega 0
    A.sor(b, x, 0.5, true);
    EXPECT_EQ(test::valuesOf(x), (std::vector<int>{1, 7}));
    A.jacobi(b, x, 1.9);  // omega 1: x_0 = 1 + (4 - 2) / 2
    EXPECT_EQ(test::valuesOf(x), (std::vector<int>{2, 7}));
    x = test::column<M>({1, 7}, device);
    // The backward sweep with omega 1 skips row 1, whose diagonal is 0, then sets x_0 = 4/2 = 2.
    A.sor(b, x, 1.0, false);
    EXPECT_EQ(test::valuesOf(x), (std::vector<int>{2, 7}));
  }
}

using M = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;

// b and x must each have exactly one column and at least A's row count, and must be on A's device.
TEST(ParCSRMatrixSweepDeathTest, SweepArgumentsAreChecked) {
  M A = test::tridiagonal<M>(Device(0, 0));
  const Vec b(3, 1, Device(0, 0), kWorld);
  Vec x(3, 1, Device(0, 0), kWorld);
  const Vec wideB(3, 2, Device(0, 0), kWorld);
  Vec wideX(3, 2, Device(0, 0), kWorld);
  EXPECT_DEATH(A.sor(wideB, x, 1, true), "Check failed: b.getCols\\(\\) == 1 sor: b must have one column");
  EXPECT_DEATH(A.sor(b, wideX, 1, true), "Check failed: x.getCols\\(\\) == 1 sor: x must have one column");
  EXPECT_DEATH(A.jacobi(wideB, x, 1), "Check failed: b.getCols\\(\\) == 1 jacobi: b must have one column");
  EXPECT_DEATH(A.jacobi(b, wideX, 1), "Check failed: x.getCols\\(\\) == 1 jacobi: x must have one column");
  const Vec shortB(2, 1, Device(0, 0), kWorld);
  Vec shortX(2, 1, Device(0, 0), kWorld);
  // shortB holds 2 values while A has 3 rows.
  EXPECT_DEATH(A.sor(shortB, x, 1, true),
               "Check failed: bLocal.getSize\\(\\) >= rows sor: b holds 2 values, A has 3 rows");
  EXPECT_DEATH(A.sor(b, shortX, 1, false), "sor: x holds 2 values, A is 3 x 3");
  EXPECT_DEATH(A.jacobi(b, shortX, 1), "jacobi: x holds 2 values");
  // The device checks need a GPU device at parityDevices()[1].
  if (!test::haveGpu()) return;
  const Device gpu = test::parityDevices()[1];
  const Vec gpuB(3, 1, gpu, kWorld);
  Vec gpuX(3, 1, gpu, kWorld);
  EXPECT_DEATH(A.sor(gpuB, x, 1, true),
               "Check failed: block.getDevice\\(\\) == bLocal.getDevice\\(\\) sor: A and b must on the same device");
  EXPECT_DEATH(A.sor(b, gpuX, 1, true), "sor: A and x must on the same device");
  EXPECT_DEATH(A.jacobi(b, gpuX, 1), "jacobi: A and x must on the same device");
}

TEST(ParCSRMatrixSweepDeathTest, RowNormExponentMustBePositive) {
  const M A = test::tridiagonal<M>(Device(0, 0));
  // An exponent of zero aborts with a message naming the value of p.
  EXPECT_DEATH(A.rowNorm(0.0), "Check failed: p > 0 par_csr_row_norm_lp: p = 0 must be positive");
}

}  // namespace
}  // namespace quarn
