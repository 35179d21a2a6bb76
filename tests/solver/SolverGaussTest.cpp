// The dense direct solver: solutions, several right-hand sides, singular
// blocks, the contract checks and the size refused before allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <stdexcept>
#include <string>

#include "common/DeviceFixture.h"
#include "solver/SolverGaussElimination.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;

template <class P>
class SolverGauss : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SolverGauss, Values, DeviceTypeNames);

// Compares element by element through abs of the difference, cast to double, so complex values are
// compared by modulus. A size mismatch stops the test before any element is indexed.
template <class V>
void expectNear(const std::vector<V>& got, const std::vector<V>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(abs(got[i] - want[i])), 0.0, tol) << "element " << i;
  }
}

// Runs twice, once with an empty x and once with a 3 x 2 x full of 9s, and expects the same X*
// both times, so x must be rebuilt or overwritten to A's size and device. The loop takes x by
// value, so each pass starts from its own copy.
TYPED_TEST(SolverGauss, SolvesEveryColumnAndRecreatesX) {
  using V = typename TypeParam::Value;
  const Device device = this->device();
  // A = [[4, 1, 0], [1, 3, 1], [0, 1, 2]]; X* = [[1, 2], [-1, 0], [2, 1]].
  Mat<V> A = fromDense<V>(3, vals<V>({4, 1, 0, 1, 3, 1, 0, 1, 2}), device);
  const std::vector<V> xs = vals<V>({1, 2, -1, 0, 2, 1});
  // b is row-major 3 x 2. Its first column is A (1, -1, 2) = (3, 0, 3) and its second is A (2, 0,
  // 1) = (8, 3, 2).
  Vec<V> b = makeParMatrix<Vec<V>>(3, 2, vals<V>({3, 8, 0, 3, 3, 2}), device);
  // max_its is given as a string: the test expects the direct solver to accept the key and not
  // read it.
  auto s = makeSolver<V>("SolverGauss", {{"max_its", "ignored"}});
  for (Vec<V> x : {Vec<V>(), makeParMatrix<Vec<V>>(3, 2, vals<V>({9, 9, 9, 9, 9, 9}), device)}) {
    int iters = -1;
    double relres = -1;
    s->solve(A, b, x, iters, relres);  // the solve without preconditioner
    EXPECT_EQ(x.getRows(), 3);
    EXPECT_EQ(x.getCols(), 2);
    EXPECT_EQ(x.getDevice(), device);
    expectNear(valuesOf(x), xs, 1e-5);
    EXPECT_EQ(iters, 1);
    EXPECT_LE(relres, (std::is_same_v<RealType<V>, float> ? 1e-6 : 1e-14));
  }
  // b = 0: x = 0, relres 0.
  Vec<V> zero = makeParMatrix<Vec<V>>(3, 1, vals<V>({0, 0, 0}), device), x;
  int iters = -1;
  double relres = -1;
  s->solve(A, zero, x, iters, relres);
  EXPECT_EQ(valuesOf(x), vals<V>({0, 0, 0}));
  EXPECT_EQ(relres, 0.0);
}

// [[1, 1], [1, 1]] loses its pivot in column 1 after one elimination step. The matrix created
// without entries fails in column 0. x is zeroed, so relres is ||b|| / ||b|| = 1, or 0 for a zero
// b.
TYPED_TEST(SolverGauss, SingularBlockGivesZeroAndReportsIt) {
  using V = typename TypeParam::Value;
  const Device device = this->device();
  struct Case {
    const char* what;
    Mat<V> A;
    std::vector<double> b;
    const char* message;
    double relres;
  };
  Mat<V> blockless;
  blockless.create(2, 2, device, kWorld);
  const Case cases[] = {
      {"ones", fromDense<V>(2, vals<V>({1, 1, 1, 1}), device), {1, 2},
       "SolverGauss: singular matrix, zero pivot in column 1 of 2\n", 1},
      {"no block", blockless, {1, 2}, "SolverGauss: singular matrix, zero pivot in column 0 of 2\n", 1},
      {"zero rhs", fromDense<V>(2, vals<V>({1, 1, 1, 1}), device), {0, 0},
       "SolverGauss: singular matrix, zero pivot in column 1 of 2\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat<V> A = c.A;
    Vec<V> b = vecOf<V>(c.b, device);
    Vec<V> x = vecOf<V>({7, 7}, device);
    int iters = -1;
    double relres = -1;
    auto s = makeSolver<V>("SolverGauss");
    // The singular-matrix message goes to stdout and is compared exactly, newline included.
    testing::internal::CaptureStdout();
    s->solve(A, b, x, iters, relres);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(valuesOf(x), vals<V>({0, 0}));
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(relres, c.relres);
  }
}

// relres is the ratio of the x returned also where the squares of b's entries
// overflow or underflow: an exact solve of b = t (1, ..., 1) on the Poisson
// matrix of a 12 x 12 grid reports its small residual, and the same matrix
// with row 6 zero (singular) reports 1 for its x = 0.
TYPED_TEST(SolverGauss, RelresOfHugeAndTinyRightHandSides) {
  using V = typename TypeParam::Value;
  constexpr bool kFloat = std::is_same_v<RealType<V>, float>;
  const Device device = this->device();
  // m = 12 gives n = 144 unknowns, the 5-point stencil with 4 on the diagonal.
  const int m = 12, n = m * m;
  std::map<std::pair<int, int>, V> entries, rowSixZero;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int row = i * m + j;
      entries[{row, row}] = V(4);
      if (i > 0) entries[{row, row - m}] = V(-1);
      if (j > 0) entries[{row, row - 1}] = V(-1);
      if (j + 1 < m) entries[{row, row + 1}] = V(-1);
      if (i + 1 < m) entries[{row, row + m}] = V(-1);
    }
  }
  // Every entry except those of row 6 is copied, so row 6 is entirely zero and the matrix is
  // singular.
  for (const auto& e : entries)
    if (e.first.first != 6) rowSixZero.insert(e);
  // Squaring these overflows or underflows the type. For float, 1e30^2 = 1e60 exceeds about 3.4e38
  // and 1e-60 is below the smallest float. For double, 1e340 and 1e-340 fall outside its range.
  const double huge = kFloat ? 1e30 : 1e170, tiny = kFloat ? 1e-30 : 1e-170;
  const double exactBound = kFloat ? 1e-5 : 1e-12;
  struct Case {
    const char* what;
    bool singular;
    double t;
  };
  const Case cases[] = {{"huge b", false, huge}, {"tiny b", false, tiny}, {"huge b, row 6 zero", true, huge},
                        {"tiny b, row 6 zero", true, tiny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat<V> A = fromEntries<V>(n, c.singular ? rowSixZero : entries, device);
    Vec<V> b = constant<V>(n, val<V>(c.t), device), x;
    int iters = -1;
    double relres = -1;
    testing::internal::CaptureStdout();
    makeSolver<V>("SolverGauss")->solve(A, b, x, iters, relres);
    // The output is dropped; the singular cases print the zero-pivot message.
    testing::internal::GetCapturedStdout();
    if (c.singular) {
      EXPECT_EQ(iters, 0);
      // x = 0 gives ||b|| / ||b|| = 1 whatever the magnitude of t.
      EXPECT_EQ(relres, 1.0);
    } else {
      EXPECT_EQ(iters, 1);
      EXPECT_LE(relres, exactBound);
      EXPECT_LE(trueRelres<V>(A, b, x), exactBound);
    }
  }
}

TYPED_TEST(SolverGauss, RefusesABlockBeyondTheIntElementCount) {
  using V = typename TypeParam::Value;
  const Device device = this->device();
  // 46341^2 > 2^31 - 1: refused before the dense copy is allocated.
  const int n = 46341;
  // An n x n identity in CSR: one entry per row, in column i.
  std::vector<int> rowPtr(n + 1), col(n);
  for (int i = 0; i <= n; ++i) rowPtr[i] = i;
  for (int i = 0; i < n; ++i) col[i] = i;
  Mat<V> A = makeParCsr<Mat<V>>(n, n, rowPtr, col, std::vector<V>(n, V(1)), device);
  Vec<V> b = constant<V>(n, V(1), device), x = constant<V>(n, V(3), device);
  int iters = -1;
  double relres = -1;
  auto s = makeSolver<V>("SolverGauss");
  try {
    s->solve(A, b, x, iters, relres);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("46341 x 46341"), std::string::npos) << e.what();
  }
  // After the refusal iters keeps its -1 and x keeps its 3s, so the outputs are not touched.
  EXPECT_EQ(iters, -1);
  EXPECT_EQ(valuesOf(x)[0], V(3));
}

class SolverGaussContract : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverGaussContract);

// The pivot's squared modulus, 1e-400, underflows double, yet the pivot is nonzero. Row 2 gives x2
// = 1, and then 1e-200 i x1 + 1 = 1 gives x1 = 0.
TEST_P(SolverGaussContract, TinyComplexPivotIsNotSingular) {
  using V = Complex<double>;
  // [[1e-200 i, 1], [0, 1]] x = (1, 1): x = (0, 1).
  Mat<V> A = fromDense<V>(2, {val<V>(0, 1e-200), val<V>(1), val<V>(0), val<V>(1)}, device());
  Vec<V> b = vecOf<V>({1, 1}, device()), x;
  int iters = 0;
  double relres = -1;
  auto s = makeSolver<V>("SolverGauss");
  s->solve(A, b, x, iters, relres);
  expectNear(valuesOf(x), vals<V>({0, 1}), 1e-12);
  EXPECT_EQ(iters, 1);
  EXPECT_LE(relres, 1e-15);
}

TEST_P(SolverGaussContract, FatalChecks) {
  // The threadsafe style re-executes the test binary for each death check instead of forking the
  // current process state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using V = double;
  // other is a second device when running on the host and a GPU exists, otherwise the host. When
  // it equals the current device, the device-mismatch check is skipped.
  const Device other = device() == Device(0, 0) ? (haveGpu() ? parityDevices()[1] : Device(0, 0)) : Device(0, 0);
  auto s = makeSolver<V>("SolverGauss");
  int iters = 0;
  double relres = 0;
  Vec<V> b = vecOf<V>({1, 2}, device()), x;
  {
    Mat<V> M = fromDense<V>(2, {2, 0, 0, 2}, device());
    // The wrapper is an operator but not a ParCSRMatrix, so the solve aborts before factoring.
    CountingOperator<V> wrapped(M);
    EXPECT_DEATH(s->solve(wrapped, b, x, iters, relres), "SolverGauss: A must be a ParCSRMatrix");
  }
  {
    // A 2 x 3 block with row 0 in column 0 and row 1 in column 2.
    Mat<V> rect = makeParCsr<Mat<V>>(2, 3, {0, 1, 2}, {0, 2}, {1.0, 1.0}, device());
    EXPECT_DEATH(s->solve(rect, b, x, iters, relres), "SolverGauss: the local block must be square, 2 x 3");
  }
  Mat<V> A = fromDense<V>(2, {2, 0, 0, 2}, device());
  if (!(other == device())) {
    Vec<V> elsewhere = vecOf<V>({1, 2}, other);
    EXPECT_DEATH(s->solve(A, elsewhere, x, iters, relres), "multiply: mat1.device!= mat2.device");
  }
  // A length-3 b against the 2 x 2 A fails the size check in the product.
  Vec<V> longer = vecOf<V>({1, 2, 3}, device());
  EXPECT_DEATH(s->solve(A, longer, x, iters, relres), "multiply: mat1.col1 != mat2.row2");
}

}  // namespace
}  // namespace quarn
