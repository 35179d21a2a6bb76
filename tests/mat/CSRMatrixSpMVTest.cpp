// y = alpha A x + beta y and the Jacobi sweep of the CSR matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// NaN in y shows that y is not read when beta is zero.
const double nan = std::numeric_limits<double>::quiet_NaN();

// 3 x 2: row 0 {(0, 1), (1, 2)}, row 1 empty, row 2 {(1, 3)}.
template <class V>
CSR<V> sample(const Device& device) {
  return makeCsr<V>(3, 2, {0, 2, 2, 3}, {0, 1, 1}, {V(1), V(2), V(3)}, device);
}

// A x with x {1, 2} is {1 + 4, 0, 3 * 2} = {5, 0, 6}. For example, alpha 1, beta 10 and y {1, 2,
// 3} give {15, 20, 36}.
TEST(CSRMatrixSpMV, Product) {
  const struct {
    double alpha, beta;
    std::vector<double> y, expected;
  } cases[] = {
      {1, 0, {nan, nan, nan}, {5, 0, 6}},     // beta 0: y is not read
      {1, -0.0, {nan, nan, nan}, {5, 0, 6}},  // -0 is zero too
      {2, 1, {1, 1, 1}, {11, 1, 13}},         // an empty row keeps beta y
      {1, 10, {1, 2, 3}, {15, 20, 36}},
  };
  for (const Device& device : test::parityDevices()) {
    const auto A = sample<double>(device);
    for (const auto& c : cases) {
      SCOPED_TRACE(device.getString() + " beta " + std::to_string(c.beta));
      Dense<double> y = makeDense<double>(3, 1, c.y, device);
      A.aAxpby(c.alpha, makeDense<double>(2, 1, {1, 2}, device), c.beta, y);
      EXPECT_EQ(hostValues(y), c.expected);
    }
    // Complex factors.
    using C = Complex<double>;
    Dense<C> y = makeDense<C>(3, 1, {C(1), C(1), C(1)}, device);
    // With alpha i and beta 2 on a y of ones, row 0 gives 5i + 2, row 1 gives 2, and row 2 gives
    // 6i + 2.
    sample<C>(device).aAxpby(C(0, 1), makeDense<C>(2, 1, {C(1), C(2)}, device), C(2), y);
    EXPECT_EQ(hostValues(y), (std::vector<C>{C(2, 5), C(2), C(2, 6)}));
  }
}

// When A has no entries or x has no elements, y becomes beta y. In that case x's shape and device
// are not checked.
TEST(CSRMatrixSpMV, NothingToMultiplyScalesY) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Dense<double> wrongX = makeDense<double>(1, 2, {1, 1});  // any shape, any device: no check
    CSR<double> none;
    none.create(3, 2, 0, device);
    Dense<double> y = makeDense<double>(3, 1, {1, 2, 3}, device);
    none.aAxpby(1.0, wrongX, 2.0, y);
    EXPECT_EQ(hostValues(y), (std::vector<double>{2, 4, 6}));
    // y {2, 4, 6} from the previous call times -1.
    sample<double>(device).aAxpby(1.0, Dense<double>(), -1.0, y);  // x without elements
    EXPECT_EQ(hostValues(y), (std::vector<double>{-2, -4, -6}));
  }
}

// The checks run in a fixed order: x has one column, A.cols equals x.rows, A.rows equals y.rows,
// then A's device against x's and y's.
TEST(CSRMatrixSpMVDeathTest, ProductChecksInTheirOrder) {
  const auto A = sample<double>(Device(0, 0));
  Dense<double> y = makeDense<double>(3, 1, {0, 0, 0});
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(2, 2, {1, 1, 1, 1}), 0.0, y),
               "Check failed: x.getCols\\(\\) == 1 aAxpby: x.cols!= 1");
  Dense<double> y2 = makeDense<double>(2, 1, {0, 0});
  // y2 also has the wrong length, but the A.cols and x.rows mismatch is reported first.
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(3, 1, {1, 1, 1}), 0.0, y2),
               "Check failed: A.getCols\\(\\) == x.getRows\\(\\) aAxpby: A.cols != x.rows");
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(2, 1, {1, 1}), 0.0, y2),
               "Check failed: A.getRows\\(\\) == y.getRows\\(\\) && x.getCols\\(\\) == y.getCols\\(\\) aAxpby: "
               "A.rows!= y.rows");
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  // Wrong rows and another device: the shape is reported first.
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(3, 1, {1, 1, 1}, gpu), 0.0, y), "aAxpby: A.cols != x.rows");
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(2, 1, {1, 1}, gpu), 0.0, y),
               "Check failed: A.getDevice\\(\\) == x.getDevice\\(\\) aAxpby: A and x must on the same device");
  Dense<double> yOnGpu = makeDense<double>(3, 1, {0, 0, 0}, gpu);
  EXPECT_DEATH(A.aAxpby(1.0, makeDense<double>(2, 1, {1, 1}), 0.0, yOnGpu),
               "Check failed: A.getDevice\\(\\) == y.getDevice\\(\\) aAxpby: A and y must on the same device");
}

// Each x_i moves by omega (b_i - (A x_old)_i) divided by the row's diagonal.
TEST(CSRMatrixSpMV, JacobiSweep) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Row 0 {(0, 4), (1, 1)}; row 1 {(0, 1), (1, 2), (1, 4)} stores its
    // diagonal twice (the later one divides); row 2 {(0, 1)} has none (divides
    // by 1); row 3 is empty (adds omega b).
    const auto A = makeCsr<double>(4, 4, {0, 2, 5, 6, 6}, {0, 1, 0, 1, 1, 0}, {4, 1, 1, 2, 4, 1}, device);
    Dense<double> x = makeDense<double>(4, 1, {1, 1, 1, 1}, device);
    A.jacobi(makeDense<double>(4, 1, {9, 11, 5, 2}, device), x, 0.5);
    // Every row reads the old x: row 0 1 + 0.5 (9 - 5) / 4, row 1 1 + 0.5 (11 - 7) / 4,
    // row 2 1 + 0.5 (5 - 1), row 3 1 + 0.5 * 2.
    EXPECT_EQ(hostValues(x), (std::vector<double>{1.5, 1.5, 3, 2}));
    // Integer instances truncate omega: 0.5 leaves x as it was.
    const auto I = makeCsr<int>(2, 2, {0, 2, 4}, {0, 1, 0, 1}, {2, 1, 1, 2}, device);
    Dense<int> xi = makeDense<int>(2, 1, {3, 4}, device);
    I.jacobi(makeDense<int>(2, 1, {100, 100}, device), xi, 0.5);
    // The truncated omega is 0, so x is unchanged even with b far off.
    EXPECT_EQ(hostValues(xi), (std::vector<int>{3, 4}));
    I.jacobi(makeDense<int>(2, 1, {12, 13}, device), xi, 1.0);  // (12 - 10) / 2, (13 - 11) / 2
    EXPECT_EQ(hostValues(xi), (std::vector<int>{4, 5}));
  }
}

// b must have one value per row. x must hold as many values as both rows and columns, because it
// is read across A's columns and written by row.
TEST(CSRMatrixSpMVDeathTest, JacobiChecksItsVectors) {
  const auto A = sample<double>(Device(0, 0));  // 3 x 2
  Dense<double> x = makeDense<double>(3, 1, {0, 0, 0});
  EXPECT_DEATH(A.jacobi(makeDense<double>(2, 1, {1, 1}), x, 1.0), "jacobi: b holds 2 values, A has 3 rows");
  Dense<double> shortX = makeDense<double>(2, 1, {0, 0});
  EXPECT_DEATH(A.jacobi(makeDense<double>(3, 1, {1, 1, 1}), shortX, 1.0), "jacobi: x holds 2 values, A is 3 x 2");
  // One row but 3 columns, so a 1-value x fails.
  const auto wide = makeCsr<double>(1, 3, {0, 1}, {2}, {1});  // x also serves the 3 columns
  Dense<double> one = makeDense<double>(1, 1, {0});
  EXPECT_DEATH(wide.jacobi(makeDense<double>(1, 1, {1}), one, 1.0), "jacobi: x holds 1 values, A is 1 x 3");
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  // The devices of b and x are each checked against A's.
  EXPECT_DEATH(A.jacobi(makeDense<double>(3, 1, {1, 1, 1}, gpu), x, 1.0), "jacobi: A and b must on the same device");
  Dense<double> xOnGpu = makeDense<double>(3, 1, {0, 0, 0}, gpu);
  EXPECT_DEATH(A.jacobi(makeDense<double>(3, 1, {1, 1, 1}), xOnGpu, 1.0), "jacobi: A and x must on the same device");
}

}  // namespace
}  // namespace quarn
