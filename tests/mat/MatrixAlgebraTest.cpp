/*
 * Tests the Dense BLAS-style operations on each parity device. A zero output coefficient, 0 or -0,
 * makes axpby, axpbypcz and axypbz overwrite the output without reading it, while a NaN
 * coefficient, or axpy, still reads its operand. Complex axpby and dot are covered, where dot(x,
 * y) is the conjugate of dot(y, x). Operands that alias the output are covered too, as are the
 * death messages of the size and device checks, in the order those checks fire.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/TestDevices.h"
#include "kernels/ComplexText.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using Z = Complex<double>;
// Outputs are filled with NaN so that any read of them shows in the result, because NaN times zero
// stays NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MatrixAlgebra, ZeroCoefficientLeavesTheOutputUnread) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto x = makeDense<double>(2, 3, {1, 2, 3, 4, 5, 6}, device);
    for (const double zero : {0.0, -0.0}) {
      auto y = makeDense<double>(6, 1, std::vector<double>(6, kNaN), device);  // 2 x 3 against 6 x 1
      // Only the element counts must match, and elements pair up in storage order: y = 2x, so the
      // last slot is 2 * 6 = 12, and y's NaN never enters.
      Dense<double>::axpby(2.0, x, zero, y);
      EXPECT_EQ(hostValues(y), (std::vector<double>{2, 4, 6, 8, 10, 12}));
      auto z = makeDense<double>(3, 2, std::vector<double>(6, kNaN), device);
      Dense<double>::axpbypcz(1.0, x, 1.0, x, zero, z);
      EXPECT_EQ(hostValues(z), (std::vector<double>{2, 4, 6, 8, 10, 12}));
      // axypbz multiplies x by x elementwise: 6 * 6 = 36 in the last slot.
      Dense<double>::axypbz(1.0, x, x, zero, z);
      EXPECT_EQ(hostValues(z), (std::vector<double>{1, 4, 9, 16, 25, 36}));
    }
    auto y = makeDense<double>(6, 1, std::vector<double>(6, 1.0), device);
    // A NaN coefficient is not zero, so y is read and every result becomes NaN.
    Dense<double>::axpby(2.0, x, kNaN, y);
    for (double v : hostValues(y)) EXPECT_TRUE(std::isnan(v));
    auto w = makeDense<double>(6, 1, std::vector<double>(6, 1.0), device);
    auto nanX = makeDense<double>(6, 1, {kNaN, 0, 0, 0, 0, 0}, device);
    Dense<double>::axpy(0.0, nanX, w);  // axpy has no optional term
    // 0 * NaN is NaN, so the first element turns NaN: axpy reads x even when its coefficient is
    // zero.
    EXPECT_TRUE(std::isnan(hostValues(w)[0]));
  }
}

TEST(MatrixAlgebra, ComplexCoefficientAndDot) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto x = makeDense<Z>(2, 1, {Z(1, 2), Z(3, -1)}, device);
    auto y = makeDense<Z>(2, 1, {Z(1, 0), Z(0, 1)}, device);
    Dense<Z>::axpby(Z(1, 0), x, Z(0, 1), y);  // (0, 1) is not zero: y is read
    // y = x + i y, so 1+2i + i*1 = 1+3i and 3-i + i*i = 2-i.
    EXPECT_EQ(hostValues(y), (std::vector<Z>{Z(1, 3), Z(2, -1)}));
    const Z xy = Dense<Z>::dot(x, y), yx = Dense<Z>::dot(y, x);
    // dot conjugates one operand, so swapping the operands conjugates the result.
    EXPECT_EQ(xy, Z(yx.re, -yx.im));
    // dot(x, x) is the squared norm: |1+2i|^2 + |3-i|^2 = 5 + 10 = 15.
    EXPECT_EQ(Dense<Z>::dot(x, x), Z(15, 0));
    EXPECT_EQ(Dense<Z>::dot(Dense<Z>(), Dense<Z>()), Z(0, 0));
  }
}

TEST(MatrixAlgebra, AliasedOperandsAndPlusAssign) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    auto x = makeDense<int>(2, 2, {1, 2, 3, 4}, device);
    // x is both input and output: each element becomes 3x + x, so 1 becomes 4.
    Dense<int>::axpy(3, x, x);
    EXPECT_EQ(hostValues(x), (std::vector<int>{4, 8, 12, 16}));
    Dense<int>::axpby(1, x, 0, x);
    EXPECT_EQ(hostValues(x), (std::vector<int>{4, 8, 12, 16}));
    x += x;
    EXPECT_EQ(hostValues(x), (std::vector<int>{8, 16, 24, 32}));
    EXPECT_EQ(Dense<int>::dot(x, x), 64 + 256 + 576 + 1024);
    auto z = makeDense<long>(4, 1, {1, 1, 1, 1}, device);
    const auto a = makeDense<long>(1, 4, {1, 2, 3, 4}, device);
    // z = a + 2a + z, with a 1 x 4 matrix against a 4 x 1 one: 3 * 1 + 1 = 4 and 3 * 4 + 1 = 13.
    Dense<long>::axpbypz(1, a, 2, a, z);
    EXPECT_EQ(hostValues(z), (std::vector<long>{4, 7, 10, 13}));
  }
}

// The checks run in a fixed order: the statics test sizes first, dot and +=
// the devices first; the three-operand forms compare y, then z, with x.
TEST(MatrixAlgebraDeathTest, ChecksRunInTheirOrder) {
  const auto x = makeDense<float>(2, 3, {1, 2, 3, 4, 5, 6});
  auto y6 = makeDense<float>(6, 1, {1, 2, 3, 4, 5, 6});
  auto y5 = makeDense<float>(5, 1, {1, 2, 3, 4, 5});
  auto plus = makeDense<float>(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_DEATH(Dense<float>::axpy(1, x, y5), "Check failed: x.getSize\\(\\) == y.getSize\\(\\) axpy: x and y must have the same size");
  EXPECT_DEATH(Dense<float>::axpby(1, x, 1, y5), "axpby: x and y must have the same size");
  // y6 matches x in size and z does not, so the failing check is the one on z.
  EXPECT_DEATH(Dense<float>::axpbypz(1, x, 1, y6, y5),
               "Check failed: x.getSize\\(\\) == z.getSize\\(\\) axpbypz: x and z must have the same size");
  // axpbypcz reports with the axpbypz message, and it checks y, of size 5, before z.
  EXPECT_DEATH(Dense<float>::axpbypcz(1, x, 1, y5, 1, y6), "axpbypz: x and y must have the same size");
  // axypbz also uses the axpbypz messages: y6 passes its check and z, of size 5, fails.
  EXPECT_DEATH(Dense<float>::axypbz(1, x, y6, 1, y5), "axpbypz: x and z must have the same size");
  EXPECT_DEATH(Dense<float>::dot(x, y5), "Check failed: x.getSize\\(\\) == y.getSize\\(\\) dot: x and y must have the same size");
  EXPECT_DEATH(plus += y6, "Check failed: getRows\\(\\) == x.getRows\\(\\) && getCols\\(\\) == x.getCols\\(\\) operator\\+=: x and y must have same size");
  // The device checks need a second device, so without a GPU the test ends here.
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  auto g5 = makeDense<float>(5, 1, {1, 2, 3, 4, 5}, gpu);
  auto g6 = makeDense<float>(6, 1, {1, 2, 3, 4, 5, 6}, gpu);
  // g5 is wrong in both size and device, and axpy reports the size, because its size check runs
  // first.
  EXPECT_DEATH(Dense<float>::axpy(1, x, g5), "axpy: x and y must have the same size");
  // The sizes are equal here, so the device check is reached.
  EXPECT_DEATH(Dense<float>::axpy(1, x, g6), "Check failed: x.getDevice\\(\\) == y.getDevice\\(\\) axpy: x and y must be on the same device");
  EXPECT_DEATH(Dense<float>::axpbypz(1, x, 1, y6, g6), "axpbypz: x and z must be on the same device");
  // dot checks devices before sizes: g5 is wrong in both, and the device message is the one shown.
  EXPECT_DEATH(Dense<float>::dot(x, g5), "dot: x and y must be on the same device");
  EXPECT_DEATH(plus += g5, "operator\\+=: x and y must be on the same device");
  const Dense<float> hostEmpty, gpuEmpty = makeDense<float>(0, 0, {}, gpu);
  // Empty operands are checked for device too.
  EXPECT_DEATH(Dense<float>::dot(hostEmpty, gpuEmpty), "dot: x and y must be on the same device");
}

}  // namespace
}  // namespace quarn
