// Dense block kernels, element and row operations: each table runs in both
// layouts on cpu:0 and on the first (simulated) GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/MatOps.h"
#include "kernels/MatOpsTesting.h"
#include "kernels/Preamble.h"

namespace quarn {
namespace {

// Fills y and diagonal outputs, so any entry a kernel reads or leaves unwritten shows as NaN; kInf
// asks mat_row_norm for the largest magnitude.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The fixture is empty. TYPED_TEST_SUITE runs each body once per entry of test::Layouts, with that
// layout as TypeParam.
template <class Layout>
class MatOpsElement : public testing::Test {};
TYPED_TEST_SUITE(MatOpsElement, test::Layouts);

// A separate suite whose name ends in DeathTest, so gtest runs these death tests before the
// others.
template <class Layout>
class MatOpsElementDeathTest : public testing::Test {};
TYPED_TEST_SUITE(MatOpsElementDeathTest, test::Layouts);

TYPED_TEST(MatOpsElement, ElementAccessTouchesExactlyOnePosition) {
  using Ops = MatOps<int, int, TypeParam>;
  // The values are given by rows; stored<TypeParam> lays them out in the layout under test, and
  // byRows reads storage back in row order.
  const std::vector<int> a = {1, 2, 3, 4, 5, 6};  // 2 x 3
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<int> A(device, stored<TypeParam>(2, 3, a)), out(device, 1, 0);
    // Position (1, 2) of the 2 x 3 matrix is a[1 * 3 + 2] = 6 in either layout.
    Ops::get_element_value(device, 2, 3, A.data(), 1, 2, out.data());
    EXPECT_EQ(out.toHost()[0], 6);
    Ops::get_element_value(device, 2, 3, A.data(), 0, 1, out.data());
    EXPECT_EQ(out.toHost()[0], 2);

    // Writing 9 at (1, 0) changes by-rows entry 1 * 3 + 0 = 3 and nothing else.
    Ops::set_element_value(device, 2, 3, A.data(), 1, 0, 9);
    EXPECT_EQ(byRows<TypeParam>(2, 3, A.toHost()), (std::vector<int>{1, 2, 3, 9, 5, 6}));

    // A complex value comes back whole, sign of the imaginary part included.
    using COps = MatOps<Complex<double>, long, TypeParam>;
    DeviceArray<Complex<double>> C(device, 6), cval(device, 1);
    COps::set_element_value(device, 3L, 2L, C.data(), 2L, 1L, Complex<double>(1.5, -2.5));
    COps::get_element_value(device, 3L, 2L, C.data(), 2L, 1L, cval.data());
    EXPECT_EQ(plain(cval.toHost()[0]), std::complex<double>(1.5, -2.5));
    // test::position gives the storage offset of (2, 1) in a 3 x 2 matrix for this layout, so the
    // write is checked where the layout puts it.
    EXPECT_EQ(plain(C.toHost()[test::position<TypeParam>(3, 2, 2, 1)]), std::complex<double>(1.5, -2.5));
  }
}

TYPED_TEST(MatOpsElementDeathTest, ElementPositionOutsideTheMatrixIsFatal) {
  using Ops = MatOps<double, int, TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> A(device, 6), out(device, 1);
    // Each call breaks one bound: row 2 of 2 rows, a negative column, and column 3 of 3 columns.
    // The parentheses are escaped because EXPECT_DEATH takes a regular expression.
    EXPECT_DEATH(Ops::get_element_value(device, 2, 3, A.data(), 2, 0, out.data()),
                 "get_element_value: position \\(2, 0\\) outside the 2 x 3 matrix");
    EXPECT_DEATH(Ops::get_element_value(device, 2, 3, A.data(), 0, -1, out.data()),
                 "get_element_value: position \\(0, -1\\) outside the 2 x 3 matrix");
    EXPECT_DEATH(Ops::set_element_value(device, 2, 3, A.data(), 1, 3, 1.0),
                 "set_element_value: position \\(1, 3\\) outside the 2 x 3 matrix");
  }
}

TYPED_TEST(MatOpsElement, SelectedRowsScatterBackIntoPlace) {
  using Ops = MatOps<int, int, TypeParam>;
  const std::vector<int> a = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // select_rows sets row k of B to row indices[k] of A. unselect_rows sets row indices[k] of the
  // target to row k of B.
  struct Case {
    std::vector<int> indices;
    std::vector<int> selected;   // B after select_rows from A
    std::vector<int> scattered;  // a zero 3 x 2 matrix after unselect_rows of B
  };
  const Case cases[] = {
      {{2, 0}, {5, 6, 1, 2}, {1, 2, 0, 0, 5, 6}},
      {{1, 1}, {3, 4, 3, 4}, {0, 0, 3, 4, 0, 0}},
      {{0, 1, 2}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {{2, 1, 0}, {5, 6, 3, 4, 1, 2}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      const int nsel = static_cast<int>(c.indices.size());
      SCOPED_TRACE(testing::Message() << "indices " << testing::PrintToString(c.indices));
      // B starts at -1, so any entry select_rows skips would show.
      DeviceArray<int> A(device, stored<TypeParam>(3, 2, a)), idx(device, c.indices), B(device, nsel * 2, -1);
      Ops::select_rows(device, 3, 2, A.data(), nsel, idx.data(), B.data());
      EXPECT_EQ(byRows<TypeParam>(nsel, 2, B.toHost()), c.selected);

      DeviceArray<int> Z(device, 6, 0);
      Ops::unselect_rows(device, 3, 2, Z.data(), nsel, idx.data(), B.data());
      EXPECT_EQ(byRows<TypeParam>(3, 2, Z.toHost()), c.scattered);
    }
    // Unlisted rows keep their values; an empty selection writes nothing.
    DeviceArray<int> A(device, stored<TypeParam>(3, 2, a)), idx(device, std::vector<int>{2, 0});
    // Row k of B goes to row idx[k]: (7, 8) to row 2 and (9, 10) to row 0, while row 1 keeps (3,
    // 4).
    DeviceArray<int> B(device, stored<TypeParam>(2, 2, std::vector<int>{7, 8, 9, 10}));
    Ops::unselect_rows(device, 3, 2, A.data(), 2, idx.data(), B.data());
    EXPECT_EQ(byRows<TypeParam>(3, 2, A.toHost()), (std::vector<int>{9, 10, 3, 4, 7, 8}));
    // The first call has nsel = 0 and the second has 0 columns; the two checks below show that
    // neither wrote B or A.
    Ops::select_rows(device, 3, 2, A.data(), 0, idx.data(), B.data());
    Ops::unselect_rows(device, 3, 0, A.data(), 2, idx.data(), B.data());
    EXPECT_EQ(byRows<TypeParam>(2, 2, B.toHost()), (std::vector<int>{7, 8, 9, 10}));
    EXPECT_EQ(byRows<TypeParam>(3, 2, A.toHost()), (std::vector<int>{9, 10, 3, 4, 7, 8}));
  }
}

TYPED_TEST(MatOpsElement, RowSelectionCopiesComplexValuesWhole) {
  using Ops = MatOps<Complex<float>, long, TypeParam>;
  // a[1] holds -0 as its real part. Selecting rows {1, 0} moves it to b[3], where only an exact
  // copy keeps the sign bit.
  const std::vector<Complex<float>> a = {{1, -2}, {-0.f, 3}, {4, 5}, {6, -7}};  // 2 x 2
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<Complex<float>> A(device, stored<TypeParam>(2, 2, a)), B(device, 4);
    DeviceArray<long> idx(device, std::vector<long>{1, 0});
    Ops::select_rows(device, 2L, 2L, A.data(), 2L, idx.data(), B.data());
    const auto b = byRows<TypeParam>(2, 2, B.toHost());
    EXPECT_EQ(plain(b), plain(std::vector<Complex<float>>{a[2], a[3], a[0], a[1]}));
    EXPECT_TRUE(std::signbit(b[3].re)) << "-0 keeps its sign";
  }
}

TYPED_TEST(MatOpsElementDeathTest, RowIndexOutsideTheMatrixIsFatal) {
  using Ops = MatOps<double, int, TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> A(device, 6), B(device, 6);
    // For select_rows, entry 1 is the first bad index in high. For unselect_rows, entry 0 is the
    // first bad index in low. The message names that entry.
    DeviceArray<int> high(device, std::vector<int>{0, 3, -1}), low(device, std::vector<int>{-1, 2});
    EXPECT_DEATH(Ops::select_rows(device, 3, 2, A.data(), 3, high.data(), B.data()),
                 "select_rows: indices\\[1\\] = 3 is not a row of the 3-row matrix");
    EXPECT_DEATH(Ops::unselect_rows(device, 3, 2, A.data(), 2, low.data(), B.data()),
                 "unselect_rows: indices\\[0\\] = -1 is not a row of the 3-row matrix");
  }
}

TYPED_TEST(MatOpsElement, DiagonalReadsAndWritesOnlyTheDiagonal) {
  using Ops = MatOps<int, int, TypeParam>;
  // Each diagonal entry reads 11 i, so 0, 11, 22, 33.
  auto tens = [](int rows, int cols) {  // element (i, j) = 10 i + j
    std::vector<int> v(rows * cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) v[i * cols + j] = 10 * i + j;
    return v;
  };
  struct Case {
    int m, n, len;
    std::vector<int> diag;
  };
  // get_diag writes min(m, n) diagonal entries and zeros up to len. So 3 x 5 with len 5 gives 0,
  // 11, 22, 0, 0; 5 x 3 with len 2 gives 0, 11; the empty 0 x 4 matrix gives only zeros; and len 0
  // writes nothing.
  const Case reads[] = {
      {3, 5, 5, {0, 11, 22, 0, 0}}, {5, 3, 2, {0, 11}}, {0, 4, 3, {0, 0, 0}}, {4, 4, 0, {}}};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : reads) {
      DeviceArray<int> A(device, stored<TypeParam>(c.m, c.n, tens(c.m, c.n))), d(device, c.diag.size(), -1);
      Ops::get_diag(device, c.m, c.n, A.data(), c.len, d.data());
      EXPECT_EQ(d.toHost(), c.diag) << c.m << " x " << c.n << ", len " << c.len;
    }
    // len 6 on 4 x 4 writes the four diagonal entries; len 2 only the first two.
    for (const int len : {6, 2}) {
      // expected[i * 5] is entry (i, i) of a 4 x 4 matrix by rows. Only the first min(len, 4)
      // entries of d reach A.
      DeviceArray<int> A(device, stored<TypeParam>(4, 4, tens(4, 4))), d(device, std::vector<int>{-1, -2, -3, -4, -5, -6});
      Ops::set_diag(device, 4, 4, A.data(), len, d.data());
      std::vector<int> expected = tens(4, 4);
      for (int i = 0; i < std::min(len, 4); ++i) expected[i * 5] = -(i + 1);
      EXPECT_EQ(byRows<TypeParam>(4, 4, A.toHost()), expected) << "len " << len;
    }
    // Past the diagonal of a complex matrix come (+0, +0) entries.
    DeviceArray<Complex<double>> C(device, 6, Complex<double>(1, 1)), d(device, 4, Complex<double>(kNaN, kNaN));
    MatOps<Complex<double>, long, TypeParam>::get_diag(device, 2L, 3L, C.data(), 4L, d.data());
    EXPECT_EQ(plain(d.toHost()), (std::vector<std::complex<double>>{{1, 1}, {1, 1}, {0, 0}, {0, 0}}));
  }
}

TYPED_TEST(MatOpsElement, TransposeTwiceGivesTheMatrixBack) {
  using Ops = MatOps<double, long, TypeParam>;
  // A fixed seed keeps the random matrices the same from run to run.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The worked case: rows (1, 2, 3), (4, 5, 6) become rows (1, 4), (2, 5), (3, 6).
    DeviceArray<double> A(device, stored<TypeParam>(2, 3, std::vector<double>{1, 2, 3, 4, 5, 6})), B(device, 6);
    Ops::transpose(device, 2L, 3L, A.data(), B.data());
    EXPECT_EQ(byRows<TypeParam>(3, 2, B.toHost()), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // The shapes include a single row and a single column. T is n x m, and transposing it back
    // must return the exact stored values, since transpose only moves them.
    for (const auto& [m, n] : std::vector<std::pair<long, long>>{{4, 7}, {1, 5}, {6, 1}}) {
      std::vector<double> values(m * n);
      for (double& v : values) v = uniform(gen);
      DeviceArray<double> X(device, values), T(device, values.size()), Y(device, values.size());
      Ops::transpose(device, m, n, X.data(), T.data());
      Ops::transpose(device, n, m, T.data(), Y.data());
      EXPECT_EQ(Y.toHost(), values) << m << " x " << n;
    }
    // An empty matrix leaves B alone.
    DeviceArray<double> untouched(device, 2, 5.0);
    // A zero or negative dimension means no elements, so B is not written.
    Ops::transpose(device, 0L, 5L, A.data(), untouched.data());
    Ops::transpose(device, -2L, -3L, A.data(), untouched.data());
    EXPECT_EQ(untouched.toHost(), (std::vector<double>{5, 5}));
  }
}

// y = alpha A x + beta y by the textbook loop, in the kernel's order.
template <class V>
std::vector<V> naiveAxpby(V alpha, int m, int n, const std::vector<V>& a, const std::vector<V>& x, V beta,
                          std::vector<V> y) {
  // When beta compares equal to zero, which -0.0 does, y[i] is never read and a NaN in it cannot
  // spread. Otherwise the sum starts from beta y[i] and adds the products left to right.
  for (int i = 0; i < m; ++i) {
    V s = beta == V(0) ? V(0) : beta * y[i];
    for (int j = 0; j < n; ++j) s = s + alpha * a[i * n + j] * x[j];
    y[i] = s;
  }
  return y;
}

TYPED_TEST(MatOpsElement, MatrixVectorProductMatchesTheTextbookLoop) {
  using V = Complex<double>;
  using Ops = MatOps<V, int, TypeParam>;
  const std::vector<V> a = {{1, 1}, {2, 0}, {0, -1}, {3, 2}, {-1, 0}, {4, 1}};  // 2 x 3
  const std::vector<V> x = {{1, 0}, {0, 1}, {2, -1}};
  const std::vector<V> y0 = {{1, 2}, {-3, 1}};
  struct Case {
    V alpha, beta;
  };
  // The cases are: beta 0; general complex alpha and beta; alpha 0, which leaves only i y; and
  // beta -0, which must count as zero.
  const Case cases[] = {{{1, 0}, {0, 0}}, {{2, -1}, {0.5, 0}}, {{0, 0}, {0, 1}}, {{1, 0}, {-0.0, 0}}};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      DeviceArray<V> A(device, stored<TypeParam>(2, 3, a)), X(device, x), Y(device, y0);
      Ops::aAxpby(device, c.alpha, 2, 3, A.data(), X.data(), c.beta, Y.data());
      const auto expected = naiveAxpby(c.alpha, 2, 3, a, x, c.beta, y0);
      const auto y = Y.toHost();
      // A tolerance of 1e-14 on the modulus of the difference allows for the kernel's rounding
      // within the same loop order.
      for (int i = 0; i < 2; ++i) EXPECT_LT(std::abs(plain(y[i]) - plain(expected[i])), 1e-14) << i;
    }
  }
}

TYPED_TEST(MatOpsElement, MatrixVectorProductReadsYOnlyForNonZeroBeta) {
  using Ops = MatOps<double, int, TypeParam>;
  const std::vector<double> a = {1, 2, 3, 4};  // 2 x 2
  struct Case {
    double alpha, beta;
    int m, n;
    std::vector<double> y;  // y after the call, from (NaN, 5)
  };
  // With x = (1, 2), A x = (1 + 4, 3 + 8) = (5, 11). In the m = 1, n = 0 case, y(0) = 2 NaN = NaN
  // while y(1) lies outside the m rows.
  const Case cases[] = {
      {1, 0, 2, 2, {5, 11}},          // beta = 0: the NaN in y is never read
      {1, -0.0, 2, 2, {5, 11}},       // -0 counts as zero
      {2, 0, 2, 0, {0, 0}},           // no columns: only the start values
      {1, 2, 1, 0, {kNaN, 5}},        // beta y with y(0) = NaN
      {1, 1, 0, 2, {kNaN, 5}},        // no rows: nothing written
      {1, kNaN, 2, 2, {kNaN, kNaN}},  // a NaN beta reads y
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      // The dimensions m and n passed to aAxpby can be smaller than the 2 x 2 storage. Only the
      // first m entries of y may change.
      DeviceArray<double> A(device, stored<TypeParam>(2, 2, a)), x(device, std::vector<double>{1, 2});
      DeviceArray<double> y(device, std::vector<double>{kNaN, 5});
      Ops::aAxpby(device, c.alpha, c.m, c.n, A.data(), x.data(), c.beta, y.data());
      const auto got = y.toHost();
      for (int i = 0; i < 2; ++i) {
        if (std::isnan(c.y[i])) {
          EXPECT_TRUE(std::isnan(got[i])) << "beta " << c.beta << ", y(" << i << ") = " << got[i];
        } else {
          EXPECT_EQ(got[i], c.y[i]) << "beta " << c.beta << ", m " << c.m << ", n " << c.n << ", i " << i;
        }
      }
    }
    // Integer values compute exactly in their own type.
    DeviceArray<long> A(device, stored<TypeParam>(2, 2, std::vector<long>{1, -2, 3, 4}));
    // Row 0 gives -7 + 3 (5 - 12) = -28, and row 1 gives -8 + 3 (15 + 24) = 109.
    DeviceArray<long> x(device, std::vector<long>{5, 6}), y(device, std::vector<long>{7, 8});
    MatOps<long, long, TypeParam>::aAxpby(device, 3L, 2L, 2L, A.data(), x.data(), -1L, y.data());
    EXPECT_EQ(y.toHost(), (std::vector<long>{-28, 109}));
  }
}

TYPED_TEST(MatOpsElement, RowAndColumnNorms) {
  // Rows (3, -4, 0) and (1, 2, -2); columns (3, 1), (-4, 2), (0, -2).
  const std::vector<double> a = {3, -4, 0, 1, 2, -2};
  // Axis 1 gives one norm per row, axis 0 one per column. A p of kInf gives the largest magnitude.
  struct Case {
    int axis;
    double p;
    std::vector<double> norms;
  };
  const Case cases[] = {
      {1, 1, {7, 5}},
      {1, 2, {5, 3}},
      {1, kInf, {4, 2}},
      {0, 1, {4, 6, 2}},
      {0, 2, {std::sqrt(10.0), std::sqrt(20.0), 2}},
      {0, kInf, {3, 4, 2}},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> A(device, stored<TypeParam>(2, 3, a));
    for (const Case& c : cases) {
      // The output holds one slot per expected norm and starts at -1, so an unwritten norm fails
      // the check.
      DeviceArray<double> out(device, c.norms.size(), -1);
      MatOps<double, int, TypeParam>::mat_row_norm(device, COT_RawMat<double, int>{2, 3, A.data()}, c.axis, c.p,
                                                   out.data());
      const auto got = out.toHost();
      for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], c.norms[k], 1e-15) << "axis " << c.axis << ", p " << c.p << ", k " << k;
    }
    // Any other axis writes nothing.
    DeviceArray<double> out(device, 2, -1);
    // Nothing is written for axis 2, so both -1 values must survive.
    MatOps<double, int, TypeParam>::mat_row_norm(device, COT_RawMat<double, int>{2, 3, A.data()}, 2, 1.0,
                                                 out.data());
    EXPECT_EQ(out.toHost(), (std::vector<double>{-1, -1}));
  }
}

TYPED_TEST(MatOpsElement, NormsOfIntegerAndComplexRows) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Integer norms truncate: the 2-norm of (1, 1) is 1, the 1-norm of (-3, 4) is 7.
    DeviceArray<int> I(device, stored<TypeParam>(2, 2, std::vector<int>{1, 1, -3, 4}));
    // The 2-norm of (-3, 4) is exactly 5; the 2-norm of (1, 1) is the square root of 2, cut to 1.
    DeviceArray<int> iout(device, 2, -1);
    MatOps<int, int, TypeParam>::mat_row_norm(device, COT_RawMat<int, int>{2, 2, I.data()}, 1, 2, iout.data());
    EXPECT_EQ(iout.toHost(), (std::vector<int>{1, 5}));
    MatOps<int, int, TypeParam>::mat_row_norm(device, COT_RawMat<int, int>{2, 2, I.data()}, 1, 1, iout.data());
    EXPECT_EQ(iout.toHost(), (std::vector<int>{2, 7}));

    // A complex element counts by its modulus, scaled so that tiny values survive.
    using V = Complex<double>;
    // Row 0 is (3 + 4i, 0), with moduli 5 and 0. Row 1 has moduli sqrt(2) 1e-200 and 1e-200.
    // Squaring parts of size 1e-200 gives 1e-400, which underflows a double.
    DeviceArray<V> C(device, stored<TypeParam>(2, 2, std::vector<V>{{3, 4}, {0, 0}, {1e-200, 1e-200}, {0, -1e-200}}));
    DeviceArray<double> norms(device, 2, -1);
    // Complex values give norms of their real type, written to a double array.
    MatOps<V, long, TypeParam>::mat_row_norm(device, COT_RawMat<V, long>{2, 2, C.data()}, 1, 1.0, norms.data());
    EXPECT_NEAR(norms.toHost()[0], 5, 1e-15);
    // The max norm of row 0 is the modulus of 3 + 4i, exactly 5. For row 1 it is the larger
    // modulus, sqrt(2) 1e-200.
    MatOps<V, long, TypeParam>::mat_row_norm(device, COT_RawMat<V, long>{2, 2, C.data()}, 1, kInf, norms.data());
    EXPECT_EQ(norms.toHost()[0], 5);
    EXPECT_NEAR(norms.toHost()[1], std::sqrt(2.0) * 1e-200, 1e-214);
  }
}

TYPED_TEST(MatOpsElementDeathTest, NormExponentMustBePositive) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<float> A(device, 4), out(device, 2);
    const COT_RawMat<float, int> mat{2, 2, A.data()};
    using Ops = MatOps<float, int, TypeParam>;
    // p = 0 is rejected along axis 1 and p = -2 along axis 0, so the check holds on both axes.
    EXPECT_DEATH(Ops::mat_row_norm(device, mat, 1, 0.0f, out.data()), "mat_row_norm: p = 0 must be positive");
    EXPECT_DEATH(Ops::mat_row_norm(device, mat, 0, -2.0f, out.data()),
                 "mat_row_norm: p = -2 must be positive");
  }
}

// These two devices have no kernel backend. Host vectors are passed directly and must stay
// unchanged.
TEST(MatOpsFrame, DevicesWithoutBackendTouchNothing) {
  std::vector<double> A = {1, 2, 3, 4}, out = {-1, -1};
  // The devices are built from raw numbers, not taken from test::parityDevices.
  for (const Device& device : {Device(2, 0), Device(7, 0)}) {
    MatOps<double, int, MatrixLayoutRowMajor>::get_diag(device, 2, 2, A.data(), 2, out.data());
    MatOps<double, int, MatrixLayoutRowMajor>::aAxpby(device, 1.0, 2, 2, A.data(), A.data(), 0.0, out.data());
  }
  EXPECT_EQ(out, (std::vector<double>{-1, -1}));
}

}  // namespace
}  // namespace quarn
