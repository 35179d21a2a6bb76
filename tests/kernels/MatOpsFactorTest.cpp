// Dense block kernels, factorisation: LU with partial pivoting, determinant,
// inverse and product, in both layouts on cpu:0 and the first (simulated) GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/MatOps.h"
#include "kernels/MatOpsTesting.h"
#include "kernels/Preamble.h"

namespace quarn {
namespace {

// The determinant cases need an infinity with a sign.
const double kInf = std::numeric_limits<double>::infinity();
// The value is not a valid row index and is not the info value -1, so an unwritten pivot slot
// cannot pass for a written one.
constexpr int kUnwritten = -7;  // fills pivot arrays so unwritten entries show

template <class Layout>
class MatOpsFactor : public testing::Test {};
TYPED_TEST_SUITE(MatOpsFactor, test::Layouts);

// ---------------------------------------------------------------------------
// A inv(A) = I on random blocks of every floating value type.

template <class V>
V randomValue(std::mt19937& gen) {
  // RealType<V> is the part type, so a complex value gets independent real and imaginary draws in
  // [-1, 1).
  std::uniform_real_distribution<RealType<V>> uniform(-1, 1);
  if constexpr (IsComplex<V>::value) {
    return V(uniform(gen), uniform(gen));
  } else {
    return uniform(gen);
  }
}

// A diagonally dominant n x n matrix (well conditioned) with its rows shuffled,
// so the factorisation has to pivot.
template <class V>
std::vector<V> shuffledDominant(int n, std::mt19937& gen) {
  // Each diagonal entry is n + 1, and every entry off the diagonal is drawn at random.
  std::vector<V> a0(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a0[i * n + j] = i == j ? V(RealType<V>(n + 1)) : randomValue<V>(gen);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // Row i of the result is row order[i] of a0, so the large diagonal entries leave the diagonal
  // and the pivot search must bring them back.
  std::shuffle(order.begin(), order.end(), gen);
  std::vector<V> a(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i * n + j] = a0[order[i] * n + j];
  return a;
}

// Set bundles a value type and an index type, so one typed suite can cover mixed pairs.
template <class V, class I>
struct Set {
  using Value = V;
  using Index = I;
};

template <class S>
class MatOpsInverse : public testing::Test {};
using InverseSets = testing::Types<Set<float, int>, Set<double, long>, Set<Complex<float>, long>,
                                   Set<Complex<double>, int>>;
// This list pairs each floating value type with an index type.
TYPED_TEST_SUITE(MatOpsInverse, InverseSets);

template <class V, class I, class Layout>
void checkInverse(const Device& device, std::mt19937& gen) {
  using Ops = MatOps<V, I, Layout>;
  using R = RealType<V>;
  // Sizes run from 1 to 20. The same generator draws every matrix, so each size gets fresh values.
  for (I n = 1; n <= 20; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n << (test::isRowMajor<Layout>() ? " row" : " column") << "-major");
    const std::vector<V> a = stored<Layout>(n, n, shuffledDominant<V>(n, gen));
    DeviceArray<V> A(device, a), inv(device, a), C(device, a.size());
    // Slot n of piv holds the info word that xgetrf and xgetri are given.
    DeviceArray<I> piv(device, n + 1, I(kUnwritten));  // the pivots, then the info word
    // inv starts as a copy of A and is factored in place.
    Ops::xgetrf(device, n, n, inv.data(), piv.data(), piv.data() + n);
    // An info of -1 means no zero pivot was met. ASSERT_EQ returns from checkInverse, so the
    // inverse is not built from singular factors.
    ASSERT_EQ(piv.toHost()[n], I(-1));
    // xgetri turns the factors in place into the inverse, and matmat then forms C = A inv.
    Ops::xgetri(device, n, inv.data(), piv.data(), piv.data() + n);
    Ops::matmat(device, n, n, n, A.data(), inv.data(), C.data());
    const std::vector<V> c = byRows<Layout>(n, n, C.toHost());
    // The bound grows with n. For n = 20 it is about 2.8e-13 for double and about 1.5e-4 for
    // float.
    const R tolerance = 64 * n * std::numeric_limits<R>::epsilon();
    for (I i = 0; i < n; ++i)
      for (I j = 0; j < n; ++j)
        EXPECT_LT(std::abs(plain(c[i * n + j]) - plain(V(R(i == j)))), tolerance) << "(" << i << ", " << j << ")";
  }
}

TYPED_TEST(MatOpsInverse, MatrixTimesInverseIsIdentity) {
  using V = typename TypeParam::Value;
  using I = typename TypeParam::Index;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Each device gets the same seed, so both see the same matrices. The row-major pass and the
    // column-major pass draw different ones from the shared generator.
    std::mt19937 gen(2024);
    checkInverse<V, I, MatrixLayoutRowMajor>(device, gen);
    checkInverse<V, I, MatrixLayoutColMajor>(device, gen);
  }
}

// ---------------------------------------------------------------------------
// Worked factorisations: pivots, factors and info word.

template <class V>
struct LuCase {
  const char* name;
  int m, n;
  std::vector<V> a;        // by rows
  // A step that stops early leaves later pivot slots at kUnwritten.
  std::vector<int> ipiv;   // the first max(m, 0) pivot entries, kUnwritten where none
  // The expected info word is -1 when no zero pivot is met, else the step where one was met.
  int info;
  std::vector<V> factors;  // by rows
};

// Runs each case with the pivots and the info word in one array of m + 1
// entries, as the Gauss elimination solver keeps them.
template <class V, class I, class Layout>
void checkFactorizations(const Device& device, const std::vector<LuCase<V>>& cases, double tolerance) {
  for (const LuCase<V>& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative m is given zero slots, so piv still has room for the info word.
    const int slots = std::max(c.m, 0);
    DeviceArray<V> A(device, stored<Layout>(slots, c.n, c.a));
    DeviceArray<I> piv(device, slots + 1, I(kUnwritten));
    MatOps<V, I, Layout>::xgetrf(device, I(c.m), I(c.n), A.data(), piv.data(), piv.data() + slots);
    const std::vector<I> p = piv.toHost();
    // Every entry but the last is a pivot index; the last is the info word.
    EXPECT_EQ(std::vector<int>(p.begin(), p.end() - 1), c.ipiv);
    EXPECT_EQ(p.back(), I(c.info));
    const std::vector<V> f = byRows<Layout>(slots, c.n, A.toHost());
    for (std::size_t k = 0; k < f.size(); ++k) {
      const double expected = std::abs(plain(c.factors[k])), error = std::abs(plain(f[k]) - plain(c.factors[k]));
      // A NaN in the expected factors must stay NaN, since a NaN difference fails EXPECT_LE.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(error)) << "entry " << k << " by rows is not NaN";
      } else {
        EXPECT_LE(error, tolerance) << "entry " << k << " by rows";
      }
    }
  }
}

TYPED_TEST(MatOpsFactor, RealFactorizationsPivotOnTheLargestMagnitude) {
  const double third = 1.0 / 3;
  // In [[1, 2], [3, 4]], 3 is the largest in column 0, so the rows are exchanged and the
  // multiplier is 1/3. Step 1 keeps its own row, so both pivots are 1.
  const std::vector<LuCase<double>> cases = {
      {"2 x 2", 2, 2, {1, 2, 3, 4}, {1, 1}, -1, {3, 4, third, 2 - third * 4}},
      {"ties keep the upper row", 2, 2, {1, 5, -1, 2}, {0, 1}, -1, {1, 5, -1, 7}},
      {"zero column at step 1", 3, 3, {2, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, kUnwritten}, 1,
       {2, 0, 1, 0, 0, 1, 0, 0, 1}},
      {"exact zero pivot at the last step", 3, 3, {1, 2, 3, 2, 4, 6, 3, 1, 0}, {2, 1, 2}, 2,
       {3, 1, 0, 2 * third, 4 - 2 * third, 6, third, (2 - third) / (4 - 2 * third), 0}},
      {"wider than tall", 2, 4, {1, 2, 3, 4, 2, 1, 0, 1}, {1, 1}, -1, {2, 1, 0, 1, 0.5, 1.5, 3, 3.5}},
      {"taller than wide stops after its columns", 3, 2, {1, 2, 3, 4, 5, 6}, {2, 2, kUnwritten}, -1,
       {5, 6, 0.2, 2 - 0.2 * 6, 0.6, (4 - 0.6 * 6) / (2 - 0.2 * 6)}},
      {"1 x 3 searches column 0 only", 1, 3, {0, 1, 2}, {0}, 0, {0, 1, 2}},
      {"no rows", 0, 3, {}, {}, -1, {}},
      {"NaN below the diagonal is never chosen", 2, 2, {0, 1, std::nan(""), 2}, {0, kUnwritten}, 0,
       {0, 1, std::nan(""), 2}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    checkFactorizations<double, int, TypeParam>(device, cases, 1e-15);
  }
}

TYPED_TEST(MatOpsFactor, ComplexFactorizationsUseTheScaledModulusAndQuotient) {
  using V = Complex<double>;
  const V i(0, 1);
  // Pivots are compared by modulus. A multiplier is the quotient of complex numbers.
  const std::vector<LuCase<V>> cases = {
      {"ties keep the upper row", 2, 2, {3.0 * i, 1, 3, 2}, {0, 1}, -1, {3.0 * i, 1, -i, V(2, 1)}},
      {"complex quotient", 2, 2, {V(1, 1), 2, 2.0 * i, V(1, 1)}, {1, 1}, -1, {2.0 * i, V(1, 1), V(0.5, -0.5), 1}},
      // |1e-200| squared underflows; the scaled modulus and quotient do not.
      {"near-underflow pivot", 2, 2, {1e-200, 1, 0, 1}, {0, 1}, -1, {1e-200, 1, 0, 1}},
      // Real data give the real factorisation, exact zero pivot included.
      {"real data", 3, 3, {1, 2, 3, 2, 4, 6, 3, 1, 0}, {2, 1, 2}, 2,
       {3, 1, 0, 2.0 / 3, 4 - 2.0 / 3, 6, 1.0 / 3, (2 - 1.0 / 3) / (4 - 2.0 / 3), 0}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    checkFactorizations<V, long, TypeParam>(device, cases, 1e-15);
  }
}

TYPED_TEST(MatOpsFactor, IntegerFactorizationsAndInverseTruncate) {
  // Integer division truncates, so 2 / 3 becomes a multiplier of 0 and the entry 1 stays 1. Since
  // |4| and |-4| tie, row 0 stays, and 3 - (-1) 1 = 4.
  const std::vector<LuCase<long>> cases = {
      {"truncating multiplier", 2, 2, {2, 1, 3, 5}, {1, 1}, -1, {3, 5, 0, 1}},
      {"negative multiplier", 2, 2, {4, 1, -4, 3}, {0, 1}, -1, {4, 1, -1, 4}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    checkFactorizations<long, long, TypeParam>(device, cases, 0);
    // The factors of [[1, 2], [3, 7]] without exchanges invert exactly.
    DeviceArray<int> A(device, stored<TypeParam>(2, 2, std::vector<int>{1, 2, 3, 1}));
    // No exchanges, and -1 in the info slot. The stored entries are U = [[1, 2], [0, 1]] and L =
    // [[1, 0], [3, 1]], with determinant 1, so the inverse [[7, -2], [-3, 1]] is an integer
    // matrix.
    DeviceArray<int> piv(device, std::vector<int>{0, 1, -1});
    MatOps<int, int, TypeParam>::xgetri(device, 2, A.data(), piv.data(), piv.data() + 2);
    EXPECT_EQ(byRows<TypeParam>(2, 2, A.toHost()), (std::vector<int>{7, -2, -3, 1}));
  }
}

TYPED_TEST(MatOpsFactor, InverseOfAWorkedCaseAndOfItsNearUnderflowBlock) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The determinant is 12 - 18 = -6, so the inverse is [[3, -3], [-6, 4]] / -6.
    DeviceArray<double> A(device, stored<TypeParam>(2, 2, std::vector<double>{4, 3, 6, 3}));
    DeviceArray<int> piv(device, 3, kUnwritten);
    MatOps<double, int, TypeParam>::xgetrf(device, 2, 2, A.data(), piv.data(), piv.data() + 2);
    MatOps<double, int, TypeParam>::xgetri(device, 2, A.data(), piv.data(), piv.data() + 2);
    const auto inv = byRows<TypeParam>(2, 2, A.toHost());
    const std::vector<double> expected = {-0.5, 0.5, 1, -2.0 / 3};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(inv[k], expected[k], 1e-15) << k;

    using V = Complex<double>;
    // This matrix is upper triangular, so its inverse [[1e200, -1e200], [0, 1]] must come back
    // exactly. It must not turn NaN or infinite.
    DeviceArray<V> C(device, stored<TypeParam>(2, 2, std::vector<V>{1e-200, 1, 0, 1}));
    DeviceArray<long> cpiv(device, 3, kUnwritten);
    MatOps<V, long, TypeParam>::xgetrf(device, 2L, 2L, C.data(), cpiv.data(), cpiv.data() + 2);
    MatOps<V, long, TypeParam>::xgetri(device, 2L, C.data(), cpiv.data(), cpiv.data() + 2);
    EXPECT_EQ(plain(byRows<TypeParam>(2, 2, C.toHost())),
              (std::vector<std::complex<double>>{1e200, -1e200, 0, 1}));
  }
}

// ---------------------------------------------------------------------------
// Singular blocks: the info word names the step, the inverse leaves the
// factors alone and the determinant is 0.

TYPED_TEST(MatOpsFactor, SingularBlocksReportTheirStepAndStayUninverted) {
  // For each block, the info word names the first step with a zero pivot.
  struct Singular {
    const char* name;
    int n;
    std::vector<double> a;
    int info;
  };
  const Singular blocks[] = {
      {"rank one", 2, {1, 2, 2, 4}, 1},
      {"zero column", 3, {2, 0, 1, 0, 0, 1, 0, 0, 1}, 1},
      {"zero first column", 3, {0, 1, 2, 0, 3, 4, 0, 5, 6}, 0},
      // The partial product overflows before the zero pivot: still 0, not NaN.
      {"zero after overflow", 3, {1e200, 0, 0, 0, 1e200, 0, 0, 0, 0}, 2},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Singular& c : blocks) {
      SCOPED_TRACE(c.name);
      DeviceArray<double> A(device, stored<TypeParam>(c.n, c.n, c.a)), det(device, 1, 42.0);
      DeviceArray<int> piv(device, c.n + 1, 99);  // unwritten pivots are no rows at all
      MatOps<double, int, TypeParam>::xgetrf(device, c.n, c.n, A.data(), piv.data(), piv.data() + c.n);
      ASSERT_EQ(piv.toHost()[c.n], c.info);
      const std::vector<double> factors = A.toHost();
      // The info word is at least 0 here, so xgetri must leave the factors and the info word as
      // they were.
      MatOps<double, int, TypeParam>::xgetri(device, c.n, A.data(), piv.data(), piv.data() + c.n);
      EXPECT_EQ(A.toHost(), factors);
      EXPECT_EQ(piv.toHost()[c.n], c.info);
      // xgetrf_det takes no info word, so it works from the factors alone. The factors still hold
      // the zero pivot, since xgetri left them.
      MatOps<double, int, TypeParam>::xgetrf_det(device, c.n, A.data(), piv.data(), det.data());
      EXPECT_EQ(det.toHost()[0], 0.0);
    }
  }
}

// ---------------------------------------------------------------------------
// Determinants.

TYPED_TEST(MatOpsFactor, DeterminantCarriesTheSignOfTheExchanges) {
  // det starts at 42, so a determinant that is never written fails.
  struct Case {
    const char* name;
    int n;
    std::vector<double> a;
    double det;
  };
  // Swapping rows 0 and 2 flips the sign to -18. A rotation is two exchanges, which keeps 18. The
  // empty product gives 1.
  const Case cases[] = {
      {"one exchange", 2, {0, 2, 3, 4}, -6},
      {"tridiagonal", 3, {2, 1, 0, 1, 3, 1, 0, 1, 4}, 18},
      {"tridiagonal, rows 0 and 2 swapped", 3, {0, 1, 4, 1, 3, 1, 2, 1, 0}, -18},
      {"tridiagonal, rows rotated", 3, {1, 3, 1, 0, 1, 4, 2, 1, 0}, 18},
      {"1 x 1", 1, {-2.5}, -2.5},
      {"empty", 0, {}, 1},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      DeviceArray<double> A(device, stored<TypeParam>(c.n, c.n, c.a)), det(device, 1, 42.0);
      DeviceArray<long> piv(device, c.n + 1, kUnwritten);
      MatOps<double, long, TypeParam>::xgetrf(device, long(c.n), long(c.n), A.data(), piv.data(), piv.data() + c.n);
      MatOps<double, long, TypeParam>::xgetrf_det(device, long(c.n), A.data(), piv.data(), det.data());
      EXPECT_NEAR(det.toHost()[0], c.det, 1e-13) << c.name;
    }
  }
}

TYPED_TEST(MatOpsFactor, DeterminantOfGivenFactors) {
  using V = Complex<double>;
  struct Case {
    const char* name;
    std::vector<V> diag;  // of U, the rest of the 2 x 2 factors zero
    std::vector<long> ipiv;
    std::complex<double> det;
  };
  // i times i is -1. An exchange at step 0 (ipiv[0] = 1) makes it 1.
  const Case cases[] = {
      {"no exchange", {V(0, 1), V(0, 1)}, {0, 1}, {-1, 0}},
      {"one exchange", {V(0, 1), V(0, 1)}, {1, 1}, {1, 0}},
      // The sign change flips each part: an infinite part keeps its partner.
      {"sign change of an overflowed value", {V(1e200, 1e200), V(1e200, 0)}, {0, 0}, {-kInf, -kInf}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      // The factors are diagonal, so they read the same in both layouts.
      std::vector<V> lu = {c.diag[0], 0, 0, c.diag[1]};
      DeviceArray<V> LU(device, stored<TypeParam>(2, 2, lu)), det(device, 1);
      DeviceArray<long> piv(device, c.ipiv);
      MatOps<V, long, TypeParam>::xgetrf_det(device, 2L, LU.data(), piv.data(), det.data());
      EXPECT_EQ(plain(det.toHost()[0]), c.det) << c.name;
    }
    // Integer products wrap around.
    DeviceArray<int> I(device, std::vector<int>{65536, 0, 0, 65536}), ipiv(device, std::vector<int>{0, 1});
    // idet starts at 7, so a result of 0 must have been written.
    DeviceArray<int> idet(device, 1, 7);
    MatOps<int, int, TypeParam>::xgetrf_det(device, 2, I.data(), ipiv.data(), idet.data());
    EXPECT_EQ(idet.toHost()[0], 0);
  }
}

// ---------------------------------------------------------------------------
// Products.

TYPED_TEST(MatOpsFactor, ProductOverwritesEveryElementOfC) {
  const double nan = std::nan("");
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    using Ops = MatOps<double, int, TypeParam>;
    // (2 x 3) (3 x 2)
    DeviceArray<double> A(device, stored<TypeParam>(2, 3, std::vector<double>{1, 2, 3, 4, 5, 6}));
    DeviceArray<double> B(device, stored<TypeParam>(3, 2, std::vector<double>{7, 8, 9, 10, 11, 12}));
    // C starts as NaN. Each entry it must hold is compared exactly, so an entry not overwritten
    // would fail.
    DeviceArray<double> C(device, 4, nan);
    Ops::matmat(device, 2, 3, 2, A.data(), B.data(), C.data());
    // Entry (0, 0) is 1 * 7 + 2 * 9 + 3 * 11 = 58, and (1, 1) is 4 * 8 + 5 * 10 + 6 * 12 = 154.
    EXPECT_EQ(byRows<TypeParam>(2, 2, C.toHost()), (std::vector<double>{58, 64, 139, 154}));
    // An empty inner dimension gives zeros; an empty C is not written.
    DeviceArray<double> Z(device, 6, nan);
    // Z is all zeros in either layout, so its storage can be compared with no layout conversion.
    Ops::matmat(device, 2, 0, 3, A.data(), B.data(), Z.data());
    EXPECT_EQ(Z.toHost(), std::vector<double>(6, 0.0));
    Ops::matmat(device, 0, 3, 2, A.data(), B.data(), C.data());
    Ops::matmat(device, -2, 3, -2, A.data(), B.data(), C.data());
    EXPECT_EQ(byRows<TypeParam>(2, 2, C.toHost()), (std::vector<double>{58, 64, 139, 154}));

    using V = Complex<float>;
    // (1 + 2i)(3 + 4i) = 3 - 8 + (4 + 6)i = -5 + 10i.
    DeviceArray<V> a(device, std::vector<V>{V(1, 2)}), b(device, std::vector<V>{V(3, 4)}), c(device, 1);
    MatOps<V, long, TypeParam>::matmat(device, 1L, 1L, 1L, a.data(), b.data(), c.data());
    EXPECT_EQ(plain(c.toHost()[0]), std::complex<float>(-5, 10));
    DeviceArray<int> i(device, std::vector<int>{65536}), ic(device, 1, 3);
    MatOps<int, int, TypeParam>::matmat(device, 1, 1, 1, i.data(), i.data(), ic.data());
    EXPECT_EQ(ic.toHost()[0], 0);  // wraps around
  }
}

#if defined(QUARN_GPU_SIM)
// The sequential kernels run as one block in which one thread works, and wait
// for the stream; an empty product launches nothing.
TEST(MatOpsFactorGpu, SequentialKernelsLaunchOneBlock) {
  // The test is skipped when the simulator has no GPU. Otherwise parityDevices()[1] is that GPU.
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = test::parityDevices()[1];
  using Ops = MatOps<double, int, MatrixLayoutRowMajor>;
  DeviceArray<double> A(gpu, std::vector<double>{1, 2, 3, 4}), det(gpu, 1);
  DeviceArray<int> piv(gpu, 3, 0);
  // Counting starts from zero here, so the setup copies above are not counted.
  gpusim::resetCounters();
  Ops::xgetrf(gpu, 2, 2, A.data(), piv.data(), piv.data() + 2);
  Ops::xgetrf_det(gpu, 2, A.data(), piv.data(), det.data());
  Ops::xgetri(gpu, 2, A.data(), piv.data(), piv.data() + 2);
  Ops::get_element_value(gpu, 2, 2, A.data(), 1, 1, det.data());
  // Each of the four calls launches once and waits once for the stream.
  EXPECT_EQ(gpusim::counters().launches, 4);
  EXPECT_EQ(gpusim::counters().synchronizations, 4);
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u);
  EXPECT_EQ(gpusim::lastLaunch().block.x, 512u);
  // With m = 0, C is empty, so the launch count must stay at 4.
  Ops::matmat(gpu, 0, 2, 2, A.data(), A.data(), A.data());
  EXPECT_EQ(gpusim::counters().launches, 4);
}
#endif

}  // namespace
}  // namespace quarn
