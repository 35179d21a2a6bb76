// The difference and sign change of every value type: integers wrap around at
// the ends of their range instead of overflowing, floating-point and complex
// values follow their own operators (a complex sign change flips each part).
#include "kernels/ValueOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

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

// The length of a rotation's vector: exact where it is exactly representable
// from exact scaled squares (3, 4, 5 and 1, 2, 2, 3 times a power of two), at
// both ends of the exponent range and for subnormal operands.
template <class T>
class ScaledHypot : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ScaledHypot, RealTypes);

TYPED_TEST(ScaledHypot, NeitherOverflowsNorUnderflows) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  const T big = std::ldexp(T(1), L::max_exponent * 3 / 4), small = std::ldexp(T(1), L::min_exponent * 3 / 4);
  const T sub = L::denorm_min(), inf = L::infinity(), nan = L::quiet_NaN();
  struct Case {
    T a, b, c, expected;
  };
  const Case cases[] = {
      {3 * big, 4 * big, 0, 5 * big},         {-3 * small, 4 * small, 0, 5 * small},
      {big, -2 * big, 2 * big, 3 * big},      {2 * small, small, -2 * small, 3 * small},
      {5 * sub, 0, 0, 5 * sub},               {0, 3 * sub, 4 * sub, 5 * sub},
      {L::max(), 0, 0, L::max()},             {L::max(), L::max(), 0, inf},
      {L::min(), 0, L::min(), std::sqrt(T(2)) * L::min()},
      {3, 4, 0, 5},                           {0, 0, 0, 0},
      {inf, 1, 0, inf},                       {1, nan, 0, nan},
      {inf, nan, 0, nan},  // the plain formula's NaN
  };
  for (const Case& c : cases) {
    const T got = vops::scaledHypot(c.a, c.b, c.c);
    EXPECT_TRUE(std::isnan(c.expected) ? std::isnan(got) : got == c.expected)
        << c.a << " " << c.b << " " << c.c << ": " << got << ", expected " << c.expected;
    if (c.c == 0) {
      const T two = vops::scaledHypot(c.a, c.b);
      EXPECT_TRUE(std::isnan(got) ? std::isnan(two) : two == got) << "two terms";
    }
  }
}

// On ordinary operands both forms are the plain formulas, bit for bit.
TYPED_TEST(ScaledHypot, OrdinaryOperandsGiveThePlainFormula) {
  using T = TypeParam;
  const T highExp = std::is_same<T, float>::value ? 15 : 140;
  std::mt19937 gen(45);
  std::uniform_real_distribution<T> mantissa(-1, 1), exponent(-highExp, highExp);
  const auto draw = [&] { return mantissa(gen) * std::pow(T(10), exponent(gen)); };
  for (int i = 0; i < 2000; ++i) {
    const T a = draw(), b = draw(), c = draw();
    ASSERT_EQ(vops::scaledHypot(a, b), std::sqrt(a * a + b * b)) << a << " " << b;
    ASSERT_EQ(vops::scaledHypot(a, b, c), std::sqrt(a * a + b * b + c * c)) << a << " " << b << " " << c;
  }
}

}  // namespace
}  // namespace quarn
