// The difference and sign change of every value type: integers wrap around at
// the ends of their range instead of overflowing, floating-point and complex
// values follow their own operators (a complex sign change flips each part).
#include "kernels/ValueOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernels/Complex.h"

namespace quarn {
namespace {

template <class I>
class IntegerValueOps : public ::testing::Test {};
using IntegerTypes = ::testing::Types<int, long>;
TYPED_TEST_SUITE(IntegerValueOps, IntegerTypes);

TYPED_TEST(IntegerValueOps, SubAndNegWrapAtTheEndsOfTheRange) {
  using I = TypeParam;
  const I lo = std::numeric_limits<I>::min(), hi = std::numeric_limits<I>::max();
  struct Case {
    I a, b, difference;
  };
  const Case cases[] = {{7, 10, -3}, {lo, 1, hi}, {hi, -1, lo}, {0, lo, lo}, {-1, hi, lo}, {lo, lo, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(vops::sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
  EXPECT_EQ(vops::neg(I(5)), I(-5));
  EXPECT_EQ(vops::neg(hi), I(lo + 1));
  EXPECT_EQ(vops::neg(lo), lo);
}

TEST(ValueOps, SubAndNegOfFloatingAndComplexValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vops::sub(0.5f, 2.0f), -1.5f);
  EXPECT_TRUE(std::signbit(vops::neg(0.0)));
  const Complex<double> d = vops::sub(Complex<double>(1, 2), Complex<double>(3, -4));
  EXPECT_EQ(d.re, -2);
  EXPECT_EQ(d.im, 6);
  // An infinite part does not turn its finite partner into NaN.
  const Complex<double> n = vops::neg(Complex<double>(inf, 2));
  EXPECT_EQ(n.re, -inf);
  EXPECT_EQ(n.im, -2);
}

}  // namespace
}  // namespace quarn
