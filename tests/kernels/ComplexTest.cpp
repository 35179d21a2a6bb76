// Complex<T> on the host: layout, the worked values of the formulas, the zero
// test, conversions, and the scaled modulus (no overflow or underflow for a
// representable modulus). ComplexGpuTest.cu runs the same table in a GPU kernel.
#include "kernels/Complex.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>

#include "kernels/Preamble.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using C = Complex<double>;
using CF = Complex<float>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Complex, IsTwoPartsRealFirst) {
  static_assert(sizeof(CF) == 2 * sizeof(float) && alignof(CF) == alignof(float), "");
  static_assert(sizeof(C) == 2 * sizeof(double) && alignof(C) == alignof(double), "");
  static_assert(offsetof(C, re) == 0 && offsetof(C, im) == sizeof(double), "");
  static_assert(std::is_trivially_copyable<C>::value, "copied as raw bytes between devices");
  static_assert(sizeof(Complex<Complex<float>>) == 4 * sizeof(float), "pairs of create_complex");
  const C values[2] = {C(1, 2), C(3, 4)};
  const double* parts = &values[0].re;
  EXPECT_EQ(parts[0], 1);
  EXPECT_EQ(parts[1], 2);
  EXPECT_EQ(parts[2], 3);
  EXPECT_EQ(parts[3], 4);
  // The zero has all bits clear; a real value r is (r, 0).
  const C zero;
  EXPECT_FALSE(std::signbit(zero.re) || std::signbit(zero.im));
  EXPECT_TRUE(sameScalar(C(2.5), C(2.5, 0)));
  EXPECT_TRUE(sameScalar(Complex<int>(3, -4), Complex<int>(3, -4)));
}

TEST(Complex, WorkedValues) {
  struct Case {
    const char* name;
    C got, expected;
  };
  const Case cases[] = {
      {"(1, 2) (3, 4)", C(1, 2) * C(3, 4), C(-5, 10)},
      {"conj(1, 2) (3, 4)", conj(C(1, 2)) * C(3, 4), C(11, -2)},
      {"conj(1, 2)", conj(C(1, 2)), C(1, -2)},
      {"conj(a, 0) is (a, -0)", conj(C(5, 0)), C(5, -0.0)},
      // The quotient scales by one correctly rounded reciprocal of |q|^2.
      {"(1, 2) / (3, 4)", C(1, 2) / C(3, 4), C(11 * (1.0 / 25), 2 * (1.0 / 25))},
      {"(1, 0) / (0, 1)", C(1, 0) / C(0, 1), C(0, -1)},
      {"(2, 4) / 2 divides each part", C(2, 4) / 2.0, C(1, 2)},
      {"(2, 4) 0.5", C(2, 4) * 0.5, C(1, 2)},
      {"(1, 1) / (0, 0)", C(1, 1) / C(0, 0), C(kNaN, kNaN)},
      {"(inf, 0) (1, 0): inf 0 + 0 1", C(kInf, 0) * C(1, 0), C(kInf, kNaN)},
      {"sum", C(1, 2) + C(3, -4), C(4, -2)},
      {"difference", C(1, 2) - C(3, -4), C(-2, 6)},
      {"negation", -C(1, -0.0), C(-1, 0)},
  };
  for (const Case& c : cases) EXPECT_TRUE(sameScalar(c.got, c.expected)) << c.name;
  EXPECT_DOUBLE_EQ((C(1, 2) / C(3, 4)).re, 0.44);
  EXPECT_DOUBLE_EQ((C(1, 2) / C(3, 4)).im, 0.08);

  C z(1, 2);
  z *= C(3, 4);
  z += C(5, -10);
  z -= C(1, 1);
  EXPECT_TRUE(sameScalar(z, C(-1, -1)));
  z /= C(0, 2);
  EXPECT_TRUE(sameScalar(z, C(-0.5, 0.5)));
}

TEST(Complex, ZeroTestComparesBothParts) {
  struct Case {
    C z;
    bool zero;
  };
  const Case cases[] = {{C(0, -0.0), true},   {C(-0.0, 0), true},  {C(0, 0), true},
                        {C(kNaN, 0), false},  {C(0, kNaN), false}, {C(0, 1e-300), false},
                        {C(1e-320, 0), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.z == 0.0, c.zero) << c.z;
    EXPECT_EQ(c.z != 0.0, !c.zero) << c.z;
  }
  EXPECT_FALSE(C(kNaN, 0) == C(kNaN, 0));
}

TEST(Complex, SquaredModulusIsUnscaled) {
  EXPECT_EQ(abs2(C(3, 4)), 25.0);
  EXPECT_EQ(abs2(CF(3, 4)), 25.0f);
  EXPECT_EQ(abs2(C(1e200, 0)), kInf);
  EXPECT_EQ(abs2(C(1e-200, 0)), 0.0);
}

// The modulus of every representable value is finite and non-zero when the
// value is: |(3e19, 4e19)| would overflow in float and |1e-200| underflow in
// double if the squares were formed directly.
TEST(Complex, ModulusIsScaledAgainstOverflowAndUnderflow) {
  struct Case {
    C z;
    double expected;
  };
  const Case cases[] = {
      {C(3, 4), 5.0},
      {C(-3, -4), 5.0},
      {C(0, -2), 2.0},
      {C(1e200, 0), 1e200},
      {C(3e200, 4e200), 5e200},
      {C(1e200, 1e200), 1e200 * std::sqrt(2.0)},
      {C(1e-200, 0), 1e-200},
      {C(3e-200, -4e-200), 5e-200},
      {C(5e-324, 0), 5e-324},
      {C(DBL_MAX, 0), DBL_MAX},
      {C(0, 0), 0.0},
      {C(kInf, 1), kInf},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(abs(c.z), c.expected) << c.z;
  EXPECT_EQ(abs(C(3, 4)), 5.0) << "exact where the answer is";
  EXPECT_EQ(abs(C(DBL_MAX, DBL_MAX)), kInf) << "only a modulus beyond the type overflows";
  EXPECT_TRUE(std::isnan(abs(C(kNaN, 1))));
  EXPECT_EQ(abs(C(kNaN, -kInf)), kInf) << "as C's cabs";

  struct FloatCase {
    CF z;
    float expected;
  };
  const FloatCase floats[] = {
      {CF(3e19f, 4e19f), 5e19f},
      {CF(3e-30f, 4e-30f), 5e-30f},
      {CF(1e-40f, 0), 1e-40f},  // subnormal
      {CF(3, 4), 5.0f},
  };
  for (const FloatCase& c : floats) EXPECT_FLOAT_EQ(abs(c.z), c.expected) << c.z;
  static_assert(std::is_same<decltype(abs(CF())), float>::value, "float modulus stays float");
}

// Quotients near the ends of the range, in both precisions: by a q whose |q|^2
// overflows, underflows or is subnormal, and of a p whose product with conj(q)
// would overflow or underflow. Each is within a few ulps (of the quotient's
// modulus) of the quotient formed in long double, whose products stay in range;
// a part beyond the type is infinite.
template <class T>
void expectQuotientsNearTheEndsOfTheRange() {
  using Z = Complex<T>;
  using L = long double;
  constexpr bool kFloat = std::is_same<T, float>::value;
  const T big = kFloat ? 1e20f : 1e160, small = kFloat ? 1e-20f : 1e-160;
  const T sub = std::numeric_limits<T>::denorm_min() * 5, inf = std::numeric_limits<T>::infinity();
  struct Case {
    Z p, q;
  };
  const Case cases[] = {
      {Z(1, 2), Z(3 * big, 4 * big)},
      {Z(-big, big), Z(3 * big, 4 * big)},
      {Z(std::numeric_limits<T>::max() / 2, big), Z(big, -big)},  // no intermediate above |p|
      {Z(3 * big, 0), Z(0, 2 * big)},
      {Z(1, 2), Z(3 * small, -4 * small)},
      {Z(small * small, 2 * small * small), Z(3 * small, 4 * small)},
      {Z(small, -small), Z(0, sub)},
      {Z(sub, sub), Z(sub, 0)},
      {Z(big, big), Z(small, 0)},  // beyond the type: (inf, inf)
      {Z(1, 0), Z(2 * sub, 7 * sub)},  // (inf, -inf)
      // p conj(q) overflows or underflows while |q|^2 is normal.
      {Z(kFloat ? 1e36f : 1e300, kFloat ? 1e36f : 1e300), Z(kFloat ? 1e5f : 1e10, kFloat ? 1e5f : 1e10)},
      {Z(kFloat ? 1e-30f : 1e-170, 0), Z(kFloat ? 1.5e-19f : 1.5e-154, 0)},
      {Z(kFloat ? 1e-20f : 1e-160, kFloat ? 3e-21f : 3e-161), Z(kFloat ? 1.5e-19f : 1.5e-154, kFloat ? 1e-20f : 1e-155)},
      {Z(-big, 3 * big), Z(kFloat ? 1e18f : 1e150, kFloat ? -2e18f : -2e150)},
      // Beyond the type through a real q: infinite parts, not 0 times infinity.
      {Z(big * 1e3f, -big), Z(-sub, 0)},
      {Z(small, big * 1e3f), Z(0, sub)},
  };
  for (const Case& c : cases) {
    const Z got = c.p / c.q;
    const L d = L(c.q.re) * c.q.re + L(c.q.im) * c.q.im;
    const L re = (L(c.p.re) * c.q.re + L(c.p.im) * c.q.im) / d, im = (L(c.p.im) * c.q.re - L(c.p.re) * c.q.im) / d;
    const L tolerance = 4 * std::sqrt(re * re + im * im) * std::numeric_limits<T>::epsilon();
    for (const auto& [part, exact] : {std::pair<T, L>(got.re, re), std::pair<T, L>(got.im, im)}) {
      if (std::fabs(exact) > std::numeric_limits<T>::max()) {
        EXPECT_EQ(part, std::copysign(inf, T(exact))) << c.p << " / " << c.q << " = " << got;
      } else {
        EXPECT_LE(std::fabs(part - exact), tolerance) << c.p << " / " << c.q << " = " << got;
      }
    }
  }
  // A q of 0 gives NaN, as 0 times the formula's infinite reciprocal; a finite
  // p by an infinite q gives 0, as IEEE division of the parts; NaN spreads.
  EXPECT_TRUE(sameScalar(Z(1, 1) / Z(0, 0), Z(NAN, NAN)));
  EXPECT_TRUE(sameScalar(Z(0, 0) / Z(0, 0), Z(NAN, NAN)));
  EXPECT_TRUE(Z(1, 1) / Z(inf, 0) == Z(0, 0));
  EXPECT_TRUE(Z(-big, small) / Z(inf, -inf) == Z(0, 0));
  EXPECT_TRUE(sameScalar(Z(1, 1) / Z(NAN, big), Z(NAN, NAN)));
  EXPECT_TRUE(sameScalar(Z(NAN, 1) / Z(1, 1), Z(NAN, NAN)));
  const Z infinite = Z(inf, 0) / Z(1, 1);
  EXPECT_TRUE(std::isinf(infinite.re) && std::isinf(infinite.im)) << infinite;
  // p of 0 by an ordinary q is 0 on the plain formula's path.
  EXPECT_TRUE(sameScalar(Z(0, 0) / Z(3, -4), Z(0, 0)));
}

TEST(Complex, QuotientNearTheEndsOfTheRangeIsTheRepresentableOne) {
  expectQuotientsNearTheEndsOfTheRange<float>();
  expectQuotientsNearTheEndsOfTheRange<double>();
}

// Away from the ends of the range the quotient is the plain formula, bit for
// bit: a spread of operands over the ordinary range of each precision.
template <class T>
void expectPlainQuotients(T lowExp, T highExp) {
  using Z = Complex<T>;
  std::mt19937 gen(45);
  std::uniform_real_distribution<T> mantissa(-1, 1), exponent(lowExp, highExp);
  const auto draw = [&] { return mantissa(gen) * std::pow(T(10), exponent(gen)); };
  for (int i = 0; i < 2000; ++i) {
    const Z p(draw(), draw()), q(draw(), draw());
    const T s = T(1) / (q.re * q.re + q.im * q.im);
    const Z plain((p.re * q.re + p.im * q.im) * s, (p.im * q.re - p.re * q.im) * s);
    ASSERT_TRUE(sameScalar(p / q, plain)) << p << " / " << q;
  }
}

TEST(Complex, QuotientOfOrdinaryValuesIsThePlainFormula) {
  expectPlainQuotients<float>(-8, 8);
  expectPlainQuotients<double>(-60, 60);
}

TEST(Complex, RealValuesAndParts) {
  EXPECT_EQ(abs(-3), 3);
  EXPECT_EQ(abs(-3L), 3L);
  EXPECT_EQ(abs(std::numeric_limits<int>::min()), std::numeric_limits<int>::min()) << "wraps";
  EXPECT_TRUE(sameScalar(abs(-0.0), 0.0));
  EXPECT_EQ(real(C(1, 2)), 1.0);
  EXPECT_EQ(imag(C(1, 2)), 2.0);
  EXPECT_EQ(real(7.5), 7.5);
  EXPECT_EQ(imag(7.5), 0.0);
  EXPECT_EQ(conj(-2.5), -2.5);
}

TEST(Complex, ConvertsBetweenPrecisionsPartByPart) {
  EXPECT_TRUE(sameScalar(CF(C(1e40, -1e40)), CF(std::numeric_limits<float>::infinity(),
                                                 -std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(sameScalar(CF(C(16777217.0, -0.0)), CF(16777216.0f, -0.0f)));
  EXPECT_TRUE(sameScalar(C(CF(0.1f, 3)), C(static_cast<double>(0.1f), 3)));
  static_assert(!std::is_convertible<C, CF>::value, "narrowing is explicit");
}

}  // namespace
}  // namespace quarn
