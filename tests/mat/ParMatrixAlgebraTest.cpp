// Element access, vector algebra, residuals and real/imaginary parts of the
// distributed dense matrix, one table over the twelve sets on every device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/TestDevices.h"
#include "kernels/ValueCompare.h"
#include "mat/ParMatrixTesting.h"
#include "mat/Preamble.h"
#include "operators/ParOperatorIdentity.h"

namespace quarn {
namespace {

template <class M>
class ParMatrixAlgebraTest : public testing::Test {};
TYPED_TEST_SUITE(ParMatrixAlgebraTest, test::AllParMatrices);

template <class V>
std::vector<V> vals(std::initializer_list<double> re) {
  std::vector<V> out;
  for (double r : re) out.push_back(val<V>(r));
  return out;
}

// Stands for "unset": NaN where the type has one.
template <class V>
V garbage() {
  if constexpr (std::is_integral<V>::value) {
    return V(99);
  } else {
    return val<V>(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
  }
}

TYPED_TEST(ParMatrixAlgebraTest, ReductionsOfThreeFour) {
  using V = test::ValueT<TypeParam>;
  using R = RealType<V>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam x = makeParMatrix<TypeParam>(2, 1, vals<V>({3, -4}), device);
    EXPECT_EQ(TypeParam::normL2(x), R(5));
    EXPECT_EQ(TypeParam::normL1(x), R(7));
    EXPECT_EQ(TypeParam::absSum(x, R(1)), R(7));
    EXPECT_EQ(TypeParam::absSum(x, R(2)), R(25));
    EXPECT_NEAR(static_cast<double>(TypeParam::absSum(x, R(3))), 91.0, 1e-4);
    EXPECT_EQ(TypeParam::absMax(x), R(4));
    // Integer norms truncate: sqrt(2) -> 1.
    const TypeParam ones = makeParMatrix<TypeParam>(2, 1, vals<V>({1, 1}), device);
    if constexpr (std::is_integral<V>::value) {
      EXPECT_EQ(TypeParam::normL2(ones), R(1));
    } else {
      EXPECT_NEAR(static_cast<double>(TypeParam::normL2(ones)), std::sqrt(2.0), 1e-6);
    }
    // A 4 x 2 multivector is one vector of 8 values.
    const TypeParam multi = makeParMatrix<TypeParam>(4, 2, vals<V>({1, 1, 1, 1, 1, 1, 1, 2}), device);
    EXPECT_TRUE(test::sameValue(TypeParam::dot(multi, multi), val<V>(11)));
    EXPECT_EQ(TypeParam::absSum(multi, R(1)), R(9));
    const TypeParam empty;
    EXPECT_EQ(TypeParam::normL2(empty), R(0));
    EXPECT_EQ(TypeParam::absMax(empty), std::numeric_limits<R>::lowest());
  }
}

// The 2-norm of values whose squares leave the type's range, for the real
// types and one complex type. Each vector is t (3, -4, 12), or t (3 + 4i, 12i)
// for complex values, of norm 13 t, then the extra values.
template <class M>
class ParMatrixNormL2Test : public testing::Test {};
using ScaledNormMatrices =
    testing::Types<ParMatrixT<float, long, int>, ParMatrixT<double, long, int>, ParMatrixT<Complex<float>, int, int>,
                   ParMatrixT<Complex<double>, int, int>>;
TYPED_TEST_SUITE(ParMatrixNormL2Test, ScaledNormMatrices);

template <class V>
std::vector<V> normThirteen(double t, const std::vector<double>& extra = {}) {
  std::vector<V> out;
  if constexpr (IsComplex<V>::value) {
    out = {val<V>(3 * t, 4 * t), val<V>(0, 12 * t)};
  } else {
    out = {val<V>(3 * t), val<V>(-4 * t), val<V>(12 * t)};
  }
  for (double e : extra) out.push_back(val<V>(e));
  return out;
}

TYPED_TEST(ParMatrixNormL2Test, NeitherUnderflowsNorOverflows) {
  using V = test::ValueT<TypeParam>;
  using R = RealType<V>;
  constexpr bool kFloat = std::is_same<R, float>::value;
  // Squares of tiny are below the smallest subnormal, squares of huge beyond the largest value.
  const double tiny = kFloat ? 1e-30 : 1e-170, huge = kFloat ? 1e30 : 1e200;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double t;
    std::vector<double> extra;
    double expected;
  };
  const Case cases[] = {
      {"tiny", tiny, {}, 13 * tiny},     {"huge", huge, {}, 13 * huge},     {"zero", 0, {}, 0},
      {"tiny and NaN", tiny, {nan}, nan}, {"huge and -inf", huge, {-inf}, inf}, {"inf and NaN", 1, {inf, nan}, nan},
  };
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.what);
      const std::vector<V> values = normThirteen<V>(c.t, c.extra);
      const auto x = makeParMatrix<TypeParam>(static_cast<int>(values.size()), 1, values, device);
      const R norm = TypeParam::normL2(x), expected = static_cast<R>(c.expected);
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(norm)) << norm;
      } else if (c.expected == 0 || std::isinf(c.expected)) {
        EXPECT_EQ(norm, expected);
      } else {
        EXPECT_NEAR(norm, expected, 4 * std::numeric_limits<R>::epsilon() * expected);
      }
    }
    // Where the plain sum of squares is a normal number its root is the norm, bit for bit.
    for (const double t : {0.1, kFloat ? 1e-18 : 1e-150, kFloat ? 1e18 : 1e150}) {
      SCOPED_TRACE(testing::Message() << device.getString() << " t=" << t);
      const std::vector<V> values = normThirteen<V>(t);
      const auto x = makeParMatrix<TypeParam>(static_cast<int>(values.size()), 1, values, device);
      EXPECT_EQ(TypeParam::normL2(x), std::sqrt(TypeParam::absSum(x, R(2))));
    }
  }
}

// Squares below the normal range, rounded to the subnormal grid, lose digits
// even where their sum is a normal number. Each vector holds n copies of
// 2^-k y, with every square subnormal (and inexact there, y being 23 / 16 or
// 1 + 2^-18), and the sum normal: its norm is 2^-k times the norm of the
// copy of ordinary size, bit for bit, as scaling by a power of two is exact,
// and as close to the exact one as that sum is.
TYPED_TEST(ParMatrixNormL2Test, SubnormalSquaresKeepTheirDigits) {
  using V = test::ValueT<TypeParam>;
  using R = RealType<V>;
  constexpr bool kFloat = std::is_same<R, float>::value;
  struct Case {
    int n;
    double y;
    int k;
  };
  const Case c = kFloat ? Case{32768, 23.0 / 16, 71} : Case{1 << 19, 1 + std::ldexp(1.0, -18), 520};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const R y = static_cast<R>(c.y), x = std::ldexp(y, -c.k);
    ASSERT_LT(x * x, std::numeric_limits<R>::min());
    const V ordinary = IsComplex<V>::value ? val<V>(y, y) : val<V>(y);
    const V tiny = IsComplex<V>::value ? val<V>(x, x) : val<V>(x);
    const auto big = makeParMatrix<TypeParam>(c.n, 1, std::vector<V>(c.n, ordinary), device);
    const auto small = makeParMatrix<TypeParam>(c.n, 1, std::vector<V>(c.n, tiny), device);
    const R norm = TypeParam::normL2(small);
    EXPECT_EQ(norm, std::ldexp(TypeParam::normL2(big), -c.k));
    const long double exact =
        std::sqrt(static_cast<long double>(c.n) * (IsComplex<V>::value ? 2 : 1)) * static_cast<long double>(x);
    // The plain sum of n equal squares itself rounds up to about n / 2 ulps
    // (fewer where the host splits it into more chunks); lost subnormal
    // digits show in the bit-for-bit check above.
    EXPECT_LE(std::fabs(static_cast<long double>(norm) / exact - 1), c.n * std::numeric_limits<R>::epsilon());
  }
}

TYPED_TEST(ParMatrixAlgebraTest, UpdatesAndShortcuts) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam x = makeParMatrix<TypeParam>(2, 1, vals<V>({1, 2}), device);
    TypeParam y = makeParMatrix<TypeParam>(2, 1, {garbage<V>(), garbage<V>()}, device);
    TypeParam::axpby(val<V>(3), x, val<V>(0), y);  // beta 0: y not read
    EXPECT_TRUE(valuesOf(y) == vals<V>({3, 6}));
    TypeParam::axpy(val<V>(2), x, y);
    EXPECT_TRUE(valuesOf(y) == vals<V>({5, 10}));
    TypeParam z = makeParMatrix<TypeParam>(2, 1, {garbage<V>(), garbage<V>()}, device);
    TypeParam::axypbz(val<V>(2), x, y, val<V>(0), z);
    EXPECT_TRUE(valuesOf(z) == vals<V>({10, 40}));
    TypeParam::axpbypz(val<V>(1), x, val<V>(1), y, z);
    EXPECT_TRUE(valuesOf(z) == vals<V>({16, 52}));
    TypeParam::axpbypcz(val<V>(1), x, val<V>(-1), x, val<V>(2), z);
    EXPECT_TRUE(valuesOf(z) == vals<V>({32, 104}));

    TypeParam s = makeParMatrix<TypeParam>(2, 1, {garbage<V>(), val<V>(1)}, device);
    TypeParam::scale(val<V>(0), s);  // clears NaN
    EXPECT_TRUE(valuesOf(s) == vals<V>({0, 0}));

    TypeParam r = makeParMatrix<TypeParam>(2, 1, vals<V>({2, 0}), device);
    TypeParam::reciprocal(val<V>(4), r);  // 0 becomes alpha
    EXPECT_TRUE(valuesOf(r) == vals<V>({2, 4}));
    TypeParam::reciprocal(val<V>(0), r);
    EXPECT_TRUE(valuesOf(r) == vals<V>({0, 0}));

    TypeParam p = makeParMatrix<TypeParam>(2, 1, {val<V>(3), val<V>(1, 2)}, device);
    TypeParam::pow(val<V>(2), p);
    if constexpr (IsComplex<V>::value) {
      EXPECT_TRUE(test::sameValue(valuesOf(p)[1], val<V>(-3, 4)));  // (1 + 2i)^2
    }
    EXPECT_TRUE(test::sameValue(valuesOf(p)[0], val<V>(9)));
  }
}

TYPED_TEST(ParMatrixAlgebraTest, ElementAccess) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam m(3, 2, device, kWorld);
    m.fill(val<V>(1));
    EXPECT_TRUE(m.setElementValue(2, 1, val<V>(7, 1)));
    for (const auto& [i, j] : {std::pair<long, long>{3, 0}, {-1, 0}, {0, -1}, {0, 2}}) {
      EXPECT_FALSE(m.setElementValue(i, j, val<V>(5)));
      bool found = true;
      EXPECT_TRUE(test::sameValue(m.getElementValue(i, j, &found), val<V>(0)));
      EXPECT_FALSE(found);
    }
    bool found = false;
    EXPECT_TRUE(test::sameValue(m.getElementValue(2, 1, &found), val<V>(7, 1)));
    EXPECT_TRUE(found);
    EXPECT_TRUE(test::sameValue(m.getElementValue(0, 0, nullptr), val<V>(1)));
  }
}

TEST(ParMatrixAlgebra, ComplexDotConjugatesX) {
  using M = ParMatrixT<Complex<double>, long, int>;
  const M i = makeParMatrix<M>(1, 1, {Complex<double>(0, 1)});
  EXPECT_TRUE(test::sameValue(M::dot(i, i), Complex<double>(1, 0)));
}

using Vec = ParMatrixT<double, long, int>;

TEST(ParMatrixAlgebraDeathTest, SizesAreCheckedBeforeDevicesExceptInDot) {
  const Vec x23 = makeParMatrix<Vec>(2, 3, {1, 2, 3, 4, 5, 6});
  Vec y32 = makeParMatrix<Vec>(3, 2, {1, 1, 1, 1, 1, 1});
  Vec::axpy(1.0, x23, y32);  // equal sizes in another shape combine in storage order
  EXPECT_EQ(valuesOf(y32), (std::vector<double>{2, 3, 4, 5, 6, 7}));
  Vec y22(2, 2, Device(0, 0), kWorld);
  EXPECT_DEATH(Vec::axpy(1.0, x23, y22), "x.getSize\\(\\) == y.getSize\\(\\) axpy: x and y must have the same size");
  if (!test::haveGpu()) return;
  Vec gpu22(2, 2, test::allDevices()[1], kWorld);
  EXPECT_DEATH(Vec::axpby(1.0, x23, 1.0, gpu22), "axpby: x and y must have the same size");
  EXPECT_DEATH(Vec::axpbypz(1.0, x23, 1.0, x23, gpu22), "axpbypz: x and z must have the same size");
  EXPECT_DEATH(Vec::dot(x23, gpu22), "x.getDevice\\(\\) == y.getDevice\\(\\) dot: x and y must be on the same device");
}

// An operator that is 2 I, to see the coefficients residual passes.
class TwiceIdentity : public ParMatrixFreeT<double, long, int> {
 public:
  int getComm() const override { return kWorld; }
  Device getDevice() const override { return Device(0, 0); }
  long getRows() const override { return 0; }
  long getCols() const override { return 0; }
  void aAxpby(double alpha, const Vec& x, double beta, Vec& y, AsyncMatVecObject*) override {
    Vec::axpby(2 * alpha, x, beta, y);
  }
};

TEST(ParMatrixAlgebra, ResidualIsTheNormOfBMinusAx) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec x = makeParMatrix<Vec>(2, 1, {1, 1}, device);
    const Vec b = makeParMatrix<Vec>(2, 1, {4, 5}, device);
    ParOperatorIdentityT<double, long, int> identity;
    Vec r;
    EXPECT_DOUBLE_EQ(Vec::residual(identity, x, b, r), 5.0);  // |(3, 4)|
    EXPECT_EQ(r.getRows(), 2);
    EXPECT_EQ(r.getDevice(), device);
    EXPECT_EQ(r.getComm(), kWorld);
    EXPECT_EQ(valuesOf(r), (std::vector<double>{3, 4}));
    TwiceIdentity twice;
    EXPECT_DOUBLE_EQ(Vec::residual(twice, x, b), std::sqrt(13.0));  // |(2, 3)|
    Vec zero(2, 1, device, kWorld);
    zero.fill(0);
    EXPECT_DOUBLE_EQ(Vec::residual(identity, zero, b), Vec::normL2(b));
    // The residual written over x itself: x is read before it is replaced.
    Vec y = makeParMatrix<Vec>(2, 1, {1, 1}, device);
    EXPECT_DOUBLE_EQ(Vec::residual(twice, y, b, y), std::sqrt(13.0));
    EXPECT_EQ(valuesOf(y), (std::vector<double>{2, 3}));
  }
}

TYPED_TEST(ParMatrixAlgebraTest, RealAndImaginaryParts) {
  using V = test::ValueT<TypeParam>;
  using P = typename TypeParam::PartMatrix;
  using R = RealType<V>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam m = makeParMatrix<TypeParam>(2, 1, {val<V>(1, 2), val<V>(3, -4)}, device);
    const P re = m.getReal(), im = m.getImag();
    for (const P& part : {re, im}) {
      EXPECT_EQ(part.getRows(), 2);
      EXPECT_EQ(part.getDevice(), device);
      EXPECT_EQ(part.getComm(), kWorld);
    }
    EXPECT_TRUE(valuesOf(re) == (std::vector<R>{1, 3}));
    EXPECT_TRUE(valuesOf(im) == (IsComplex<V>::value ? std::vector<R>{2, -4} : std::vector<R>{0, 0}));

    const P emptyPart;
    TypeParam joined;
    joined.createComplex(re, im);
    EXPECT_TRUE(valuesOf(joined) == valuesOf(m));
    joined.createComplex(re, emptyPart);
    EXPECT_TRUE(valuesOf(joined) == (std::vector<V>{val<V>(1), val<V>(3)}));
    // No real part: im's shape and device, with re's communicator.
    P imOnly = makeParMatrix<P>(2, 1, std::vector<R>{2, 5}, device);
    joined.createComplex(emptyPart, imOnly);
    EXPECT_EQ(joined.getRows(), 2);
    EXPECT_EQ(joined.getDevice(), device);
    EXPECT_EQ(joined.getComm(), emptyPart.getComm());
    const std::vector<V> expected =
        IsComplex<V>::value ? std::vector<V>{val<V>(0, 2), val<V>(0, 5)} : std::vector<V>{val<V>(0), val<V>(0)};
    EXPECT_TRUE(valuesOf(joined) == expected);

    const TypeParam before = joined;
    joined.createComplex(emptyPart, emptyPart);
    EXPECT_EQ(joined.getRows(), 0);
    EXPECT_EQ(joined.getComm(), 0x44000001);
    EXPECT_EQ(before.getRows(), 2);
    EXPECT_EQ(TypeParam().getReal().getRows(), 0);
    // Two empty parts: re's shape, device and communicator.
    joined.createComplex(P(0, 1, device, kWorld), emptyPart);
    EXPECT_EQ(joined.getCols(), 1);
    EXPECT_EQ(joined.getDevice(), device);
    EXPECT_EQ(joined.getLocalMatrix(-1).getDevice(), device);
    EXPECT_EQ(joined.getComm(), kWorld);
  }
}

// For the real types the part matrix is the matrix's own type: out may be it.
TEST(ParMatrixAlgebra, PartsIntoTheMatrixItself) {
  for (const Device& device : test::parityDevices()) {
    Vec m = makeParMatrix<Vec>(2, 1, {5, 6}, device);
    m.getReal(m);
    EXPECT_EQ(valuesOf(m), (std::vector<double>{5, 6}));
    m.getImag(m);
    EXPECT_EQ(valuesOf(m), (std::vector<double>{0, 0}));
  }
}

}  // namespace
}  // namespace quarn
