// SpBlasOps products with vectors, relaxation steps, diagonals and row norms.
// Every case is written once and run on cpu:0 and on the first (simulated) GPU.
// The data keep every product and sum exact, so both backends must give the
// listed values bit for bit, fused multiply-adds or not. The sweeps are in
// SpBlasOpsSpMVSweepTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/Preamble.h"
#include "kernels/SpBlasOps.h"
#include "kernels/ValueCompare.h"
#include "kernels/ValueOps.h"

namespace quarn {
namespace {

using AllPairs = testing::Types<Pair<int, int>, Pair<long, int>, Pair<float, int>, Pair<double, int>,
                                Pair<Complex<float>, int>, Pair<Complex<double>, int>, Pair<int, long>,
                                Pair<long, long>, Pair<float, long>, Pair<double, long>,
                                Pair<Complex<float>, long>, Pair<Complex<double>, long>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

template <class P>
class SpMVEveryPair : public testing::Test {
 protected:
  using V = typename P::Value;
  using I = typename P::Index;
  using R = RealType<V>;
  using Ops = SpBlasOps<V, I>;
  using Row = test::CsrRow<V, I>;

  // 4 x 4: row 0 unsorted with column 2 twice, row 1 empty, row 2 without its
  // diagonal, row 3 with it.
  static HostCsr<V, I> mixedRows() {
    return csrFromRows<V, I>(4, {Row{{2, smallValue<V>(3, 1)}, {0, smallValue<V>(1, -2)}, {2, smallValue<V>(-1, 0)}},
                                 Row{},
                                 Row{{0, smallValue<V>(2, 1)}, {3, smallValue<V>(-2, 3)}},
                                 Row{{3, smallValue<V>(4, 0)}, {1, smallValue<V>(1, 1)}}});
  }

  // alpha A x + beta y from the dense form of A, duplicates summed.
  static std::vector<V> denseReference(const HostCsr<V, I>& m, V alpha, const std::vector<V>& x, V beta,
                                       const std::vector<V>& y) {
    using namespace vops;
    const std::vector<V> dense = test::denseSum(m);
    std::vector<V> out;
    for (I i = 0; i < m.nrows; ++i) {
      V s = V();
      for (I j = 0; j < m.ncols; ++j) s = add(s, mul(dense[i * m.ncols + j], x[j]));
      out.push_back(isZero(beta) ? mul(alpha, s) : add(mul(beta, y[i]), mul(alpha, s)));
    }
    return out;
  }
};
TYPED_TEST_SUITE(SpMVEveryPair, AllPairs);

// ---- Product -----------------------------------------------------------------------

TYPED_TEST(SpMVEveryPair, ProductMatchesTheDenseReference) {
  using V = typename TestFixture::V;
  using Ops = typename TestFixture::Ops;
  const HostCsr<V, typename TestFixture::I> m = TestFixture::mixedRows();
  const std::vector<V> x{smallValue<V>(1, -1), smallValue<V>(2), smallValue<V>(-1, 2), smallValue<V>(3, 1)};
  const std::vector<V> y0{smallValue<V>(5, 1), smallValue<V>(-2), smallValue<V>(1, 1), smallValue<V>(0, 3)};
  const std::pair<V, V> scalars[] = {{smallValue<V>(1), smallValue<V>(0)},
                                     {smallValue<V>(2, 1), smallValue<V>(1)},
                                     {smallValue<V>(-1), smallValue<V>(3, -1)},
                                     {smallValue<V>(0), smallValue<V>(1)}};
  for (const Device& device : test::parityDevices()) {
    DeviceCsr<V, typename TestFixture::I> A(device, m);
    DeviceArray<V> dx(device, x);
    for (const auto& s : scalars) {
      SCOPED_TRACE(testing::Message() << device.getString() << " alpha " << s.first << " beta " << s.second);
      DeviceArray<V> y(device, y0);
      // row_end is not read, whatever it holds
      Ops::aAxpby(device, s.first, A.nrows(), 99, A.ptr(), nullptr, A.col(), A.val(), dx.data(), s.second, y.data());
      EXPECT_TRUE(sameValues(y.toHost(), TestFixture::denseReference(m, s.first, x, s.second, y0)));
    }
  }
}

TYPED_TEST(SpMVEveryPair, MultiProductTreatsEachVectorAsOneProduct) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Ops = typename TestFixture::Ops;
  const HostCsr<V, I> m = TestFixture::mixedRows();
  const I ldx = 5, ldy = 6, nvec = 3;  // gaps after each vector stay untouched
  std::vector<V> x(ldx * nvec), y0(ldy * nvec, smallValue<V>(7, 7));
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = smallValue<V>(static_cast<int>(k % 7) - 3, static_cast<int>(k % 3));
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<V, I> A(device, m);
    DeviceArray<V> dx(device, x), y(device, y0);
    test::resetGpuWork();
    Ops::aAxpby_multi(device, smallValue<V>(2), A.nrows(), A.ncols(), A.ptr(), A.col(), A.val(), nvec, ldx, dx.data(),
                      smallValue<V>(-1), ldy, y.data());
    if (test::countsGpuWork(device)) EXPECT_EQ(test::gpuWork().launches, 3) << "one launch per vector";
    std::vector<V> expected = y0;
    for (I k = 0; k < nvec; ++k) {
      const std::vector<V> xk(x.begin() + k * ldx, x.begin() + k * ldx + m.ncols);
      const std::vector<V> yk(y0.begin() + k * ldy, y0.begin() + k * ldy + m.nrows);
      const std::vector<V> r = TestFixture::denseReference(m, smallValue<V>(2), xk, smallValue<V>(-1), yk);
      std::copy(r.begin(), r.end(), expected.begin() + k * ldy);
    }
    EXPECT_TRUE(sameValues(y.toHost(), expected));
  }
}

class SpMVProduct : public test::DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SpMVProduct);

// A zero beta (0, -0, complex (-0, 0)) never reads y; NaN and (0, 1) read it.
TEST_P(SpMVProduct, ZeroBetaNeverReadsY) {
  using C = Complex<double>;
  const HostCsr<double, int> real = csrFromRows<double, int>(2, {{{0, 2.0}, {1, 1.0}}, {}});
  const HostCsr<C, int> cplx = csrFromRows<C, int>(2, {{{0, C(2)}, {1, C(1)}}, {}});
  struct RealCase {
    double beta;
    bool readsY;
  };
  struct ComplexCase {
    C beta;
    bool readsY;
  };
  const RealCase realCases[] = {{0.0, false}, {-0.0, false}, {kNaN, true}, {1.0, true}};
  const ComplexCase complexCases[] = {{C(-0.0, 0), false}, {C(0, -0.0), false}, {C(0, 1), true}, {C(kNaN, 0), true}};
  DeviceCsr<double, int> A(device(), real);
  DeviceCsr<C, int> B(device(), cplx);
  DeviceArray<double> x(device(), std::vector<double>{1.0, 3.0});
  DeviceArray<C> cx(device(), std::vector<C>{C(1), C(3)});
  for (const RealCase& c : realCases) {
    SCOPED_TRACE(testing::Message() << "beta " << c.beta);
    DeviceArray<double> y(device(), 2, kNaN);
    SpBlasOps<double, int>::aAxpby(device(), 1.0, 2, 2, A.ptr(), nullptr, A.col(), A.val(), x.data(), c.beta, y.data());
    const std::vector<double> got = y.toHost();
    if (c.readsY) {
      EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1]));
    } else {
      EXPECT_TRUE(sameValues(got, {5.0, 0.0})) << "the empty row gets alpha 0 = +0";
    }
  }
  for (const ComplexCase& c : complexCases) {
    SCOPED_TRACE(testing::Message() << "beta " << c.beta);
    DeviceArray<C> y(device(), 2, C(kNaN, kNaN));
    SpBlasOps<C, int>::aAxpby(device(), C(1), 2, 2, B.ptr(), nullptr, B.col(), B.val(), cx.data(), c.beta, y.data());
    const std::vector<C> got = y.toHost();
    if (c.readsY) {
      EXPECT_TRUE(std::isnan(got[1].re) || std::isnan(got[1].im));
    } else {
      EXPECT_TRUE(sameValues(got, {C(5), C()}));
    }
  }
}

// ---- Relaxation steps ----------------------------------------------------------------

// Row 0 holds two entries in column 0 (the later one divides; both sum), row 1
// none (divisor 1), row 2 is empty (y += omega b).
TYPED_TEST(SpMVEveryPair, JacobiAndRichardsonDivisorRules) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Ops = typename TestFixture::Ops;
  using Row = typename TestFixture::Row;
  const HostCsr<V, I> m = csrFromRows<V, I>(
      3, {Row{{0, smallValue<V>(4)}, {1, smallValue<V>(1)}, {0, smallValue<V>(2)}}, Row{{0, smallValue<V>(1)}}, Row{}});
  const std::vector<V> x = smallValues<V>({1, 2, 3}), b = smallValues<V>({20, 5, 4}), y0 = smallValues<V>({1, 1, 1});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<V, I> A(device, m);
    DeviceArray<V> dx(device, x), db(device, b), y(device, y0), z(device, y0);
    Ops::jacobi(device, 3, 3, A.ptr(), A.col(), A.val(), dx.data(), db.data(), y.data(), V(1));
    EXPECT_TRUE(sameValues(y.toHost(), smallValues<V>({7, 5, 5})));
    Ops::richardson(device, 3, 3, A.ptr(), A.col(), A.val(), dx.data(), db.data(), z.data(), V(1));
    EXPECT_TRUE(sameValues(z.toHost(), smallValues<V>({13, 5, 5})));
  }
}

// The Lp-scaled step on [10] with b = 10 from x = y = 0 lands on the solution 1
// for every norm order (a_ii / c^2 = 1 / 10).
TYPED_TEST(SpMVEveryPair, LpScaledJacobiSolvesAOneByOneSystem) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using R = typename TestFixture::R;
  using Row = typename TestFixture::Row;
  const HostCsr<V, I> m = csrFromRows<V, I>(1, {Row{{0, smallValue<V>(10)}}});
  std::vector<R> orders{R(1), R(2)};
  if (std::numeric_limits<R>::has_infinity) orders.push_back(std::numeric_limits<R>::infinity());
  for (const Device& device : test::parityDevices()) {
    DeviceCsr<V, I> A(device, m);
    DeviceArray<V> x(device, 1, V()), b(device, 1, smallValue<V>(10));
    for (R p : orders) {
      SCOPED_TRACE(testing::Message() << device.getString() << " p " << p);
      DeviceArray<V> y(device, 1, V());
      TestFixture::Ops::jacobi_diagLp(device, 1, 1, A.ptr(), A.col(), A.val(), x.data(), b.data(), y.data(), V(1), p,
                                      nullptr);
      EXPECT_TRUE(sameValues(y.toHost(), {V(1)}));
    }
  }
}

// mask[i] < 0 copies x[i] over whatever y[i] held; mask[i] >= 0 steps.
TYPED_TEST(SpMVEveryPair, LpScaledJacobiMask) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Row = typename TestFixture::Row;
  const HostCsr<V, I> m = csrFromRows<V, I>(2, {Row{{0, smallValue<V>(10)}}, Row{{1, smallValue<V>(10)}}});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<V, I> A(device, m);
    DeviceArray<V> x(device, smallValues<V>({7, 0})), b(device, smallValues<V>({10, 10})),
        y(device, smallValues<V>({3, 0}));
    DeviceArray<I> mask(device, std::vector<I>{-1, 0});
    TestFixture::Ops::jacobi_diagLp(device, 2, 2, A.ptr(), A.col(), A.val(), x.data(), b.data(), y.data(), V(1), 1,
                                    mask.data());
    EXPECT_TRUE(sameValues(y.toHost(), smallValues<V>({7, 1})));
  }
}

// u / d for the complex quotient: (2, 4) / (2, 0) = (1, 2), (1, 0) / (0, 1) = (0, -1).
template <class C>
void checkComplexQuotients() {
  using Row = test::CsrRow<C, int>;
  struct Case {
    C divisor, u, q;
  };
  const Case cases[] = {{C(2, 0), C(2, 4), C(1, 2)}, {C(0, 1), C(1, 0), C(0, -1)}};
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " divisor " << c.divisor);
      const HostCsr<C, int> m = csrFromRows<C, int>(1, {Row{{0, c.divisor}}});
      DeviceCsr<C, int> A(device, m);
      DeviceArray<C> x(device, 1, C()), b(device, 1, c.u), y(device, 1, C());
      SpBlasOps<C, int>::jacobi(device, 1, 1, A.ptr(), A.col(), A.val(), x.data(), b.data(), y.data(), C(1));
      EXPECT_TRUE(sameValues(y.toHost(), {c.q}));
    }
  }
}

TEST(SpMVRelaxation, ComplexQuotients) {
  checkComplexQuotients<Complex<float>>();
  checkComplexQuotients<Complex<double>>();
}

// Integers: the quotient truncates toward zero, the lowest value by -1 wraps, and
// a zero divisor (diagonal entry, truncated norm) leaves y[i] as it was.
template <class V>
void checkIntegerRelaxation() {
  using Row = test::CsrRow<V, int>;
  const V lowest = std::numeric_limits<V>::lowest();
  struct Case {
    V diagonal, b, y0, expected;
  };
  const Case jacobiCases[] = {{2, 7, 0, 3}, {2, -7, 0, -3}, {-1, lowest, 0, lowest}, {0, 7, 5, 5}};
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : jacobiCases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " b " << c.b << " / " << c.diagonal);
      const HostCsr<V, int> m = csrFromRows<V, int>(1, {Row{{0, c.diagonal}}});
      DeviceCsr<V, int> A(device, m);
      DeviceArray<V> x(device, 1, V()), b(device, 1, c.b), y(device, 1, c.y0);
      SpBlasOps<V, int>::jacobi(device, 1, 1, A.ptr(), A.col(), A.val(), x.data(), b.data(), y.data(), V(1));
      EXPECT_EQ(y.toHost(), std::vector<V>{c.expected});
    }
    // Lp-scaled: an empty row and a row of zeros truncate to a zero norm; a row
    // (1, 1) with p = 2 has norm 1 (sqrt 2 truncated).
    SCOPED_TRACE(device.getString());
    const HostCsr<V, int> m = csrFromRows<V, int>(2, {Row{}, Row{{0, V(0)}}, Row{{0, V(1)}, {1, V(1)}}});
    DeviceCsr<V, int> A(device, m);
    DeviceArray<V> x(device, 2, V()), b(device, 3, V(7)), y(device, 3, V(5));
    SpBlasOps<V, int>::jacobi_diagLp(device, 3, 2, A.ptr(), A.col(), A.val(), x.data(), b.data(), y.data(), V(1), 2,
                                     nullptr);
    EXPECT_EQ(y.toHost(), (std::vector<V>{5, 5, 12}));
  }
}

TEST(SpMVRelaxation, IntegerQuotientsAndZeroDivisors) {
  checkIntegerRelaxation<int>();
  checkIntegerRelaxation<long>();
}

// ---- Diagonals ---------------------------------------------------------------------------

// One view with both offsets 0 gives zero fill followed by csr_diag with shifts 0
// (rows: repeated diagonal, stored zero diagonal, no diagonal, empty).
TYPED_TEST(SpMVEveryPair, OneViewDiagonalEqualsZeroFillThenCsrDiag) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Ops = typename TestFixture::Ops;
  using Row = typename TestFixture::Row;
  const HostCsr<V, I> m =
      csrFromRows<V, I>(4, {Row{{1, smallValue<V>(9)}, {0, smallValue<V>(3, 1)}, {0, smallValue<V>(4)}},
                            Row{{1, smallValue<V>(0)}}, Row{{0, smallValue<V>(5)}}, Row{}});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<V, I> A(device, m);
    DeviceArray<V> viaCsr(device, 4, V()), viaViews(device, 4, smallValue<V>(8));
    Ops::csr_diag(device, 4, 4, A.ptr(), A.col(), A.val(), viaCsr.data(), 0, 0);
    DeviceArray<COT_SpMVCSRRawMat<V, I>> views(device, {A.spmvView(0, 0, 0, nullptr)});
    Ops::par_csr_diag(device, 4, 1, views.data(), viaViews.data());
    const std::vector<V> expected{smallValue<V>(3, 1), V(), V(), V()};
    EXPECT_TRUE(sameValues(viaCsr.toHost(), expected));
    EXPECT_TRUE(sameValues(viaViews.toHost(), expected));
  }
}

class SpMVDiagonal : public test::DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SpMVDiagonal);

// csr_diag with row shift r and column shift c takes, in row i, the first entry of
// local column i + r - c; rows without one stay unwritten. par_csr_diag: the last
// view with a match wins, a view whose columns miss the rows is skipped.
TEST_P(SpMVDiagonal, ShiftsAndViews) {
  using Row = test::CsrRow<double, int>;
  // Local rows are global rows 4..6; this block holds global columns 2..5.
  const HostCsr<double, int> block =
      csrFromRows<double, int>(4, {Row{{2, 1.0}, {2, 2.0}}, Row{{3, 3.0}}, Row{{0, 4.0}}});
  const HostCsr<double, int> own = csrFromRows<double, int>(3, {Row{{0, 10.0}}, Row{}, Row{{2, 30.0}}});
  const HostCsr<double, int> far = csrFromRows<double, int>(3, {Row{{0, 99.0}}, Row{{1, 99.0}}, Row{{2, 99.0}}});
  DeviceCsr<double, int> B(device(), block), O(device(), own), F(device(), far);
  DeviceArray<double> diag(device(), 3, -1.0);
  SpBlasOps<double, int>::csr_diag(device(), 3, 4, B.ptr(), B.col(), B.val(), diag.data(), 4, 2);
  EXPECT_EQ(diag.toHost(), (std::vector<double>{1.0, 3.0, -1.0}));
  // Views in part order: the block above (columns 2..5), the own block
  // (columns 4..6), and a block at columns 20..22, skipped although its own
  // offsets would match: its columns cannot meet the first view's rows 4..7.
  DeviceArray<COT_SpMVCSRRawMat<double, int>> views(
      device(), {B.spmvView(4, 2, 0, nullptr), O.spmvView(4, 4, 1, nullptr), F.spmvView(20, 20, 2, nullptr)});
  SpBlasOps<double, int>::par_csr_diag(device(), 3, 3, views.data(), diag.data());
  EXPECT_EQ(diag.toHost(), (std::vector<double>{10.0, 3.0, 30.0}));
}

// ---- Row norms ---------------------------------------------------------------------------

class SpMVRowNorm : public test::DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SpMVRowNorm);

// Rows (3, -4), (), (-2) split over two views of different parts: every view
// counts alike.
TEST_P(SpMVRowNorm, OrdersOneTwoAndInfinityOverSeveralViews) {
  using Row = test::CsrRow<double, int>;
  const HostCsr<double, int> left = csrFromRows<double, int>(2, {Row{{0, 3.0}}, Row{}, Row{}});
  const HostCsr<double, int> right = csrFromRows<double, int>(2, {Row{{1, -4.0}}, Row{}, Row{{0, -2.0}}});
  struct Case {
    double p;
    std::vector<double> expected;
  };
  const Case cases[] = {{1, {7, 0, 2}}, {2, {5, 0, 2}}, {kInf, {4, 0, 2}}};
  DeviceCsr<double, int> L(device(), left), Rt(device(), right);
  DeviceArray<COT_SpMVCSRRawMat<double, int>> views(device(),
                                                    {L.spmvView(0, 0, 0, nullptr), Rt.spmvView(0, 2, 5, nullptr)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p);
    DeviceArray<double> out(device(), 3, -1.0);
    SpBlasOps<double, int>::par_csr_row_norm_lp(device(), 3, 2, views.data(), c.p, out.data());
    EXPECT_TRUE(sameValues(out.toHost(), c.expected));
  }
}

// The complex modulus is the scaled one: no overflow of the squares for
// (3e19, 4e19) in float, no underflow for (1e-200, 0) in double; 3 + 4i gives 5.
// A NaN modulus carries through the largest-modulus rule.
TEST_P(SpMVRowNorm, ModulusOfComplexEntries) {
  using Cf = Complex<float>;
  using Cd = Complex<double>;
  const HostCsr<Cf, int> mf = csrFromRows<Cf, int>(1, {{{0, Cf(3e19f, 4e19f)}}, {{0, Cf(3, 4)}}});
  DeviceCsr<Cf, int> F(device(), mf);
  DeviceArray<COT_SpMVCSRRawMat<Cf, int>> fv(device(), {F.spmvView(0, 0, 0, nullptr)});
  DeviceArray<float> fout(device(), 2, 0.0f);
  SpBlasOps<Cf, int>::par_csr_row_norm_lp(device(), 2, 1, fv.data(), 1.0f, fout.data());
  const std::vector<float> f = fout.toHost();
  EXPECT_FLOAT_EQ(f[0], 5e19f);
  EXPECT_EQ(f[1], 5.0f);

  const HostCsr<Cd, int> md =
      csrFromRows<Cd, int>(1, {{{0, Cd(1e-200, 0)}}, {{0, Cd(3, 4)}}, {{0, Cd(1, 0)}, {0, Cd(0, kNaN)}}});
  DeviceCsr<Cd, int> D(device(), md);
  DeviceArray<COT_SpMVCSRRawMat<Cd, int>> dv(device(), {D.spmvView(0, 0, 0, nullptr)});
  DeviceArray<double> dout(device(), 3, 0.0);
  SpBlasOps<Cd, int>::par_csr_row_norm_lp(device(), 2, 1, dv.data(), 1.0, dout.data());
  EXPECT_EQ(dout.toHost()[0], 1e-200);
  EXPECT_EQ(dout.toHost()[1], 5.0);
  SpBlasOps<Cd, int>::par_csr_row_norm_lp(device(), 3, 1, dv.data(), kInf, dout.data());
  EXPECT_TRUE(sameValues(dout.toHost(), {1e-200, 5.0, kNaN}));
}

// The running sum truncates after every entry and saturates at the type's limit
// (50000^2 > INT_MAX), the root truncates: sqrt(2) gives 1, sqrt(INT_MAX) 46340.
TEST_P(SpMVRowNorm, IntegerSumAndRootTruncate) {
  const HostCsr<int, int> m = csrFromRows<int, int>(2, {{{0, 1}, {1, 1}}, {{0, 3}, {1, -4}}, {{0, 50000}, {1, 1}}});
  DeviceCsr<int, int> A(device(), m);
  DeviceArray<COT_SpMVCSRRawMat<int, int>> views(device(), {A.spmvView(0, 0, 0, nullptr)});
  DeviceArray<int> out(device(), 3, 0);
  SpBlasOps<int, int>::par_csr_row_norm_lp(device(), 3, 1, views.data(), 2, out.data());
  EXPECT_EQ(out.toHost(), (std::vector<int>{1, 5, 46340}));
}

// ---- Launch shapes and devices without a backend ------------------------------------------

// The operands with which the tests below call every operation of the group.
struct EveryOperationCall {
  int rows;     // n of the row kernels and of the views-based ones
  int vectors;  // nvec of aAxpby_multi (over one row)
  int blocks;   // views of par_csr_diag and par_csr_row_norm_lp
  double p;     // norm order of jacobi_diagLp and par_csr_row_norm_lp
  const int* rp;
  const int* ci;
  const double* va;
  COT_SpMVCSRRawMat<double, int>* views;
  const double* x;  // also b of the relaxations
  double* out;
};

// The one list of the group's operations, each called once with c's operands.
void callEveryOperation(const Device& device, const EveryOperationCall& c) {
  using Ops = SpBlasOps<double, int>;
  Ops::aAxpby(device, 1.0, c.rows, 1, c.rp, nullptr, c.ci, c.va, c.x, 0.0, c.out);
  Ops::aAxpby_multi(device, 1.0, 1, 1, c.rp, c.ci, c.va, c.vectors, 1, c.x, 0.0, 1, c.out);
  Ops::jacobi(device, c.rows, 1, c.rp, c.ci, c.va, c.x, c.x, c.out, 1.0);
  Ops::richardson(device, c.rows, 1, c.rp, c.ci, c.va, c.x, c.x, c.out, 1.0);
  Ops::jacobi_diagLp(device, c.rows, 1, c.rp, c.ci, c.va, c.x, c.x, c.out, 1.0, c.p, nullptr);
  Ops::csr_diag(device, c.rows, 1, c.rp, c.ci, c.va, c.out, 0, 0);
  Ops::par_csr_diag(device, c.rows, c.blocks, c.views, c.out);
  Ops::par_csr_row_norm_lp(device, c.rows, c.blocks, c.views, c.p, c.out);
}

// Row kernels over no rows launch nothing; views-based kernels without views
// launch nothing and write nothing, even over 100 rows.
TEST(SpMVLaunches, EmptyRangesAndNoViewsLaunchNothing) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu(1, 0);
  if (!test::countsGpuWork(gpu)) GTEST_SKIP() << "no launch counters";
  using Ops = SpBlasOps<double, int>;
  DeviceCsr<double, int> A(gpu, csrFromRows<double, int>(1, {{{0, 1.0}}}));
  DeviceArray<double> v(gpu, 100, 4.0), w(gpu, 100, 4.0);
  DeviceArray<COT_SpMVCSRRawMat<double, int>> views(gpu, {A.spmvView(0, 0, 0, v.data())});
  test::resetGpuWork();
  callEveryOperation(gpu, {0, 0, 1, 2.0, A.ptr(), A.col(), A.val(), views.data(), v.data(), w.data()});
  Ops::par_csr_diag(gpu, 100, 0, views.data(), w.data());
  Ops::par_csr_row_norm_lp(gpu, 100, 0, views.data(), 2.0, w.data());
  EXPECT_EQ(test::gpuWork().launches, 0);
  EXPECT_EQ(test::gpuWork().syncs, 0);
  EXPECT_EQ(w.toHost(), std::vector<double>(100, 4.0));
}

// A HIP or unknown device runs nothing: every output keeps its contents.
TEST(SpMVLaunches, DevicesWithoutBackendWriteNothing) {
  using Ops = SpBlasOps<double, int>;
  const HostCsr<double, int> m = csrFromRows<double, int>(1, {{{0, 2.0}}});
  std::vector<double> x{1.0}, out{-1.0};
  std::vector<COT_SpMVCSRRawMat<double, int>> views(1);
  const int* rp = m.ptr.data();
  const int* ci = m.col.data();
  const double* va = m.val.data();
  for (const Device& device : {Device(2, 0), Device(7, 0)}) {
    callEveryOperation(device, {1, 1, 1, 1.0, rp, ci, va, views.data(), x.data(), out.data()});
    Ops::sor(device, 1, 1, rp, ci, va, x.data(), out.data(), 1.0, 1, nullptr);
    Ops::par_sor(device, 1, 0, 1, views.data(), x.data(), x.data(), out.data(), 1.0, 1, nullptr);
  }
  EXPECT_EQ(out, std::vector<double>{-1.0});
}

// ---- Fatal checks -------------------------------------------------------------------------

TEST(SpMVDeathTest, NormOrderMustBePositive) {
  using Ops = SpBlasOps<float, int>;
  std::vector<COT_SpMVCSRRawMat<float, int>> views(1);
  float out = 0;
  EXPECT_DEATH(Ops::par_csr_row_norm_lp(Device(0, 0), 1, 1, views.data(), 0.0f, &out),
               "par_csr_row_norm_lp: p = 0 must be positive");
  EXPECT_DEATH(Ops::par_csr_row_norm_lp(Device(0, 0), 1, 1, views.data(), -2.0f, &out),
               "par_csr_row_norm_lp: p = -2 must be positive");
  EXPECT_DEATH(Ops::jacobi_diagLp(Device(0, 0), 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &out, 1.0f,
                                  std::nanf(""), nullptr),
               "jacobi_diagLp: p = nan must be positive");
  using IntOps = SpBlasOps<int, long>;
  EXPECT_DEATH(IntOps::par_csr_row_norm_lp(Device(0, 0), 1, 1, nullptr, 0, nullptr),
               "par_csr_row_norm_lp: p = 0 must be positive");
}

}  // namespace
}  // namespace quarn
