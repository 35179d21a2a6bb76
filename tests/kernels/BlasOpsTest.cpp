// BlasOps: the frame and the edge cases of each operation. Every case is written
// once and run on cpu:0 and on the first (simulated) GPU; both must give the
// listed values. Where a value is compared exactly, the data make every product
// and sum exact, so a fused multiply-add on a real GPU cannot change it.
// BlasOpsEveryPairTest.cpp runs the operations for all twelve value/index pairs.
#include "kernels/BlasOps.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <unistd.h>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/BlasOpsTesting.h"
#include "kernels/Preamble.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using IntOps = BlasOps<int, int>;
using DOps = BlasOps<double, int>;
using C = Complex<double>;
using COps = BlasOps<C, int>;

// Quiet NaN and infinity serve as inputs that must either propagate or, in the zero-scalar bodies,
// go unread.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- The frame ---------------------------------------------------------------

TEST(BlasOpsFrame, FillWritesExactlyTheFirstNElementsOnEveryDevice) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    struct Case {
      int n;
      std::vector<int> expected;
    };
    // n = 3 writes only the first three of four elements; n = 0 and a negative n write nothing, so
    // the zeros stay.
    const Case cases[] = {{3, {7, 7, 7, 0}}, {4, {7, 7, 7, 7}}, {0, {0, 0, 0, 0}}, {-5, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
      // A fresh zeroed array for each case, so every case sees only its own writes.
      DeviceArray<int> x(device, 4, 0);
      BlasOps<int, int>::fill(device, c.n, 7, x.data());
      EXPECT_EQ(x.toHost(), c.expected) << "n=" << c.n;
    }
  }
}

// Device(0, 3) is the host type with id 3, and the fill still runs; the two later calls must leave
// x at the 2s written first.
TEST(BlasOpsFrame, HostIdIsIgnoredAndDevicesWithoutBackendDoNothing) {
  std::vector<long> x(3, 0);
  BlasOps<long, long>::fill(Device(0, 3), 3, 2L, x.data());
  EXPECT_EQ(x, std::vector<long>(3, 2L));
  BlasOps<long, long>::fill(Device(2, 0), 3, 9L, x.data());  // hip: no backend
  BlasOps<long, long>::fill(Device(7, 0), 3, 9L, x.data());  // unknown type
  EXPECT_EQ(x, std::vector<long>(3, 2L));
}

// Without a backend every reduction returns a zero value, abs_max included, and no element-wise
// call writes y, not even axpby or copy, so y keeps its 5s.
TEST(BlasOpsFrame, DevicesWithoutBackendGiveZeroReductionsAndWriteNothing) {
  const std::vector<double> x{-3.0, 1.0};
  std::vector<double> y{5.0, 5.0};
  for (const Device& device : {Device(2, 0), Device(7, 1)}) {
    EXPECT_EQ(DOps::dot(device, 2, x.data(), x.data()), 0.0);
    EXPECT_EQ(DOps::abs_sum(device, 2, x.data(), 1.0), 0.0);
    EXPECT_EQ(DOps::abs_max(device, 2, x.data()), 0.0) << "zero, not the lowest finite value";
    EXPECT_TRUE(sameScalar(COps::dotu(device, 0, nullptr, nullptr), C()));
    DOps::axpby(device, 2, 1.0, x.data(), 0.0, y.data());
    DOps::copy(device, 2, x.data(), y.data());
  }
  EXPECT_EQ(y, (std::vector<double>{5.0, 5.0}));
}

// Needs a GPU. The array is allocated while the device table is still in place, and
// Device::finalize runs inside the death-test child, so the table stays for the later statements;
// ids past the device count end the process at cudaSetDevice, for element-wise operations and
// reductions alike.
TEST(BlasOpsFrameDeathTest, GpuMissingFromTheDeviceTableIsFatal) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  DeviceArray<int> x(Device(1, 0), 1, 0);
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the lookup's line goes to standard output
        Device::finalize();
        IntOps::fill(Device(1, 0), 1, 7, x.data());
      },
      "can not get dev info for: cuda\n(.|\n)*no execution space for cuda:0");
  EXPECT_DEATH(IntOps::fill(Device(1, 42), 1, 7, x.data()),
               "cudaSetDevice\\(device.id\\) failed: invalid device ordinal");
  EXPECT_DEATH(IntOps::abs_max(Device(1, 42), 1, x.data()),
               "cudaSetDevice\\(device.id\\) failed: invalid device ordinal");
}

// ---- Two kernel bodies: the zero test of the scalar ---------------------------

// Each operation with a tested scalar s runs with NaN in the array that the zero
// body does not read: a zero s must give the listed finite values, any other s
// NaN (in at least one part) in every element.
template <class V>
struct ScalarChoiceCase {
  const char* name;
  // Runs the operation with the tested scalar s, writing into nanArray, which starts all NaN.
  std::function<void(const Device&, V s, V* nanArray)> op;
  // The finite values expected when s is zero, worked from x = (1, 2) and y = (3, 1).
  std::vector<V> zeroBodyResult;
};

template <class V>
std::vector<ScalarChoiceCase<V>> scalarChoiceCases() {
  using Ops = BlasOps<V, int>;
  // Host inputs shared by every case; each case copies them into a device array on the device
  // under test.
  static const std::vector<V> x{V(1), V(2)}, y{V(3), V(1)};
  // Zero-body values: scal and reciprocal write +0; axpby with b = 0 gives 2x = (2, 4); axypbz
  // with b = 0 gives 2xy = (2*1*3, 2*2*1) = (6, 4); axpbypcz with c = 0 gives 2x + y = (5, 5).
  return {
      {"scal a", [](const Device& d, V s, V* o) { Ops::scal(d, 2, s, o); }, {V(), V()}},
      {"axpby b",
       [](const Device& d, V s, V* o) {
         DeviceArray<V> dx(d, x);
         Ops::axpby(d, 2, V(2), dx.data(), s, o);
       },
       {V(2), V(4)}},
      {"axypbz b",
       [](const Device& d, V s, V* o) {
         DeviceArray<V> dx(d, x), dy(d, y);
         Ops::axypbz(d, 2, V(2), dx.data(), dy.data(), s, o);
       },
       {V(6), V(4)}},
      {"axpbypcz c",
       [](const Device& d, V s, V* o) {
         DeviceArray<V> dx(d, x), dy(d, y);
         Ops::axpbypcz(d, 2, V(2), dx.data(), V(1), dy.data(), s, o);
       },
       {V(5), V(5)}},
      {"reciprocal a", [](const Device& d, V s, V* o) { Ops::reciprocal(d, 2, s, o); }, {V(), V()}},
  };
}

// Overloads let checkScalarChoice test double and complex alike; a complex value counts as NaN
// when either part is.
bool hasNaN(double v) { return std::isnan(v); }
bool hasNaN(const C& v) { return std::isnan(v.re) || std::isnan(v.im); }

template <class V>
void checkScalarChoice(const V& s, bool zero, const V& nanValue) {
  for (const Device& device : test::parityDevices()) {
    for (const auto& c : scalarChoiceCases<V>()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name << " = " << s);
      // Every output starts as NaN: the zero body must not read it and writes finite values, while
      // the general body reads it and carries a NaN into every element.
      DeviceArray<V> out(device, 2, nanValue);
      c.op(device, s, out.data());
      const std::vector<V> got = out.toHost();
      if (zero) {
        EXPECT_TRUE(sameValues(got, c.zeroBodyResult)) << "zero body, +0 written";
      } else {
        for (const V& v : got) EXPECT_TRUE(hasNaN(v)) << v << ": the general body reads the array";
      }
    }
  }
}

TEST(BlasOpsScalarChoice, RealScalarIsZeroWhenItComparesEqualToZero) {
  struct Case {
    double s;
    bool zero;
  };
  // -0.0 compares equal to 0 and takes the zero body; NaN compares unequal, and 1e-300 and -inf
  // are non-zero however small or large, so they take the general body.
  const Case cases[] = {{0.0, true}, {-0.0, true}, {kNaN, false}, {1e-300, false}, {-kInf, false}};
  for (const Case& c : cases) checkScalarChoice<double>(c.s, c.zero, kNaN);
}

TEST(BlasOpsScalarChoice, ComplexScalarIsZeroWhenBothPartsAre) {
  struct Case {
    C s;
    bool zero;
  };
  // A complex scalar takes the zero body only when both parts compare equal to zero, signed zeros
  // included; a single tiny or NaN part sends it to the general body.
  const Case cases[] = {{C(0, 0), true},       {C(-0.0, 0), true},   {C(0, -0.0), true},
                        {C(0, 1e-300), false}, {C(1e-300, 0), false}, {C(kNaN, 0), false},
                        {C(0, kNaN), false}};
  for (const Case& c : cases) checkScalarChoice<C>(c.s, c.zero, C(kNaN, kNaN));
}

// ---- Element-wise edge cases --------------------------------------------------

// A table of double element-wise cases: op rewrites `data` in place.
struct DoubleCase {
  const char* name;
  std::vector<double> data;
  std::function<void(const Device&, int, double*)> op;
  std::vector<double> expected;
};

// Each case runs on each parity device with a fresh device copy of `data` and n equal to its
// length; sameValues then compares the host copy with `expected`, whose NaN entries the cases rely
// on.
void runDoubleCases(const std::vector<DoubleCase>& cases) {
  for (const Device& device : test::parityDevices()) {
    for (const DoubleCase& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      DeviceArray<double> data(device, c.data);
      c.op(device, static_cast<int>(c.data.size()), data.data());
      EXPECT_TRUE(sameValues(data.toHost(), c.expected));
    }
  }
}

TEST(BlasOpsElementWise, RealEdgeCases) {
  // In the later cases reciprocal writes a / x, and a itself where x is +0 or -0 (1/inf = 0, 3/2 =
  // 1.5, 3 for both zeros); a NaN a or x gives NaN; pow of -4 to 0.5 is NaN, and p = 0 gives 1
  // even for NaN and -inf.
  runDoubleCases({
      {"axpy with a = 0 still reads x", {1.0, 1.0},
       [](const Device& d, int n, double* y) {
         // 0 * NaN and 0 * -inf are both NaN, so y + 0 x is NaN in each element: a zero a does not
         // skip reading x.
         DeviceArray<double> x(d, std::vector<double>{kNaN, -kInf});
         DOps::axpy(d, n, 0.0, x.data(), y);
       },
       {kNaN, kNaN}},
      {"axpbypz with a = b = 0 still reads x and y", {1.0, 1.0, 1.0},
       [](const Device& d, int n, double* z) {
         // z[0] gets 0 * NaN and z[1] gets 0 * inf, both NaN; z[2] = 1 + 0 + 0 stays 1.
         DeviceArray<double> x(d, std::vector<double>{kNaN, 1.0, 1.0}), y(d, std::vector<double>{1.0, kInf, 1.0});
         DOps::axpbypz(d, n, 0.0, x.data(), 0.0, y.data(), z);
       },
       {kNaN, kNaN, 1.0}},
      {"axypbz with b = NaN", {1.0, 2.0},
       [](const Device& d, int n, double* z) {
         DeviceArray<double> x(d, std::vector<double>{1.0, 1.0});
         // x serves as both x and y; b = NaN reaches every element through b z, so both results
         // are NaN.
         DOps::axypbz(d, n, 1.0, x.data(), x.data(), kNaN, z);
       },
       {kNaN, kNaN}},
      {"axpbypz in place: z is x", {1.5, -2.0, 0.0},
       [](const Device& d, int n, double* z) {
         DeviceArray<double> y(d, std::vector<double>{7.0, 7.0, 7.0});
         // z is both the input x and the output: z + 1*z + 0*y doubles it, taking (1.5, -2, 0) to
         // (3, -4, 0).
         DOps::axpbypz(d, n, 1.0, z, 0.0, y.data(), z);
       },
       {3.0, -4.0, 0.0}},
      {"reciprocal with a = 1", {2.0, 0.0, -0.0, kInf, kNaN},
       [](const Device& d, int n, double* x) { DOps::reciprocal(d, n, 1.0, x); }, {0.5, 1.0, 1.0, 0.0, kNaN}},
      {"reciprocal with a = NaN", {2.0, 0.0},
       [](const Device& d, int n, double* x) { DOps::reciprocal(d, n, kNaN, x); }, {kNaN, kNaN}},
      {"reciprocal with a = 3", {0.0, -0.0, 2.0},
       [](const Device& d, int n, double* x) { DOps::reciprocal(d, n, 3.0, x); }, {3.0, 3.0, 1.5}},
      {"pow with p = 2", {3.0, -3.0}, [](const Device& d, int n, double* x) { DOps::pow(d, n, 2.0, x); }, {9.0, 9.0}},
      {"pow with p = 0.5", {-4.0, 4.0}, [](const Device& d, int n, double* x) { DOps::pow(d, n, 0.5, x); },
       {kNaN, 2.0}},
      {"pow with p = 0", {kNaN, 0.0, -kInf}, [](const Device& d, int n, double* x) { DOps::pow(d, n, 0.0, x); },
       {1.0, 1.0, 1.0}},
  });
}

// With c = 1, axpbypcz must match axpbypz under sameValues on 37 non-integer values from sin, cos
// and 1/(i+1), where the products are not exact.
TEST(BlasOpsElementWise, AxpbypczWithUnitCIsAxpbypz) {
  std::vector<double> x(37), y(37), z(37);
  for (int i = 0; i < 37; ++i) {
    x[i] = std::sin(i + 1.0);
    y[i] = std::cos(3.0 * i);
    z[i] = 1.0 / (i + 1.0);
  }
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> dx(device, x), dy(device, y), z1(device, z), z2(device, z);
    DOps::axpbypcz(device, 37, 0.3, dx.data(), -1.7, dy.data(), 1.0, z1.data());
    DOps::axpbypz(device, 37, 0.3, dx.data(), -1.7, dy.data(), z2.data());
    EXPECT_TRUE(sameValues(z1.toHost(), z2.toHost()));
  }
}

TEST(BlasOpsElementWise, FillAndCopyKeepEveryBit) {
  const uint64_t payloadBits = 0x7ff80000deadbeefULL;
  double payload;
  // The raw bit pattern is copied into a double with memcpy; the source also holds -0.0, -inf and
  // the smallest positive subnormal.
  std::memcpy(&payload, &payloadBits, sizeof payload);
  const std::vector<double> source{-0.0, payload, -kInf, 5e-324};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> x(device, source), y(device, 4, 1.0), f(device, 2, 1.0);
    DOps::copy(device, 4, x.data(), y.data());
    // memcmp compares bytes, where == would reject any NaN and could not tell -0.0 from +0.0.
    EXPECT_EQ(std::memcmp(y.toHost().data(), source.data(), sizeof(double) * 4), 0);
    // Two fills of one element each, at offsets 0 and 1, so the two values land in separate slots
    // of f.
    DOps::fill(device, 1, payload, f.data());
    DOps::fill(device, 1, -0.0, f.data() + 1);
    const std::vector<double> filled = f.toHost();
    EXPECT_EQ(std::memcmp(&filled[0], &payload, sizeof payload), 0);
    // -0.0 compares equal to 0, so only signbit shows that the fill kept the sign.
    EXPECT_TRUE(std::signbit(filled[1]));
  }
}

TEST(BlasOpsElementWise, ComplexArithmetic) {
  struct Case {
    const char* name;
    std::vector<C> data;
    std::function<void(const Device&, int, C*)> op;
    std::vector<C> expected;
  };
  // scal: (3 + 4i)(1 + 2i) = 3 + 10i - 8 = -5 + 10i; a scalar of (0, 1e-300) is non-zero, so it
  // multiplies instead of zeroing.
  const Case cases[] = {
      {"scal forms x a", {C(3, 4)}, [](const Device& d, int n, C* x) { COps::scal(d, n, C(1, 2), x); }, {C(-5, 10)}},
      {"scal by (0, 1e-300) multiplies", {C(1, 0)},
       [](const Device& d, int n, C* x) { COps::scal(d, n, C(0, 1e-300), x); }, {C(0, 1e-300)}},
      {"axpy", {C(1, 1)},
       [](const Device& d, int n, C* y) {
         DeviceArray<C> x(d, std::vector<C>{C(1, 2)});
         // i (1 + 2i) = -2 + i; added to y = 1 + i, this gives -1 + 2i.
         COps::axpy(d, n, C(0, 1), x.data(), y);
       },
       {C(-1, 2)}},
      {"axpbypcz", {C(1, -1)},
       [](const Device& d, int n, C* z) {
         DeviceArray<C> x(d, std::vector<C>{C(1, 2)}), y(d, std::vector<C>{C(0, 1)});
         // a x = (3 + 4i)(1 + 2i) = -5 + 10i, b y = 2i, c z = i (1 - i) = 1 + i; the sum is -4 +
         // 13i.
         COps::axpbypcz(d, n, C(3, 4), x.data(), C(2, 0), y.data(), C(0, 1), z);
       },
       {C(-5 + 0 + 1, 10 + 2 + 1)}},
      {"axypbz: (a x) y + b z", {C(1, 1)},
       [](const Device& d, int n, C* z) {
         DeviceArray<C> x(d, std::vector<C>{C(1, 2)}), y(d, std::vector<C>{C(0, 1)});
         // (a x) y = (-5 + 10i) i = -10 - 5i, plus b z = 2 + 2i, gives -8 - 3i.
         COps::axypbz(d, n, C(3, 4), x.data(), y.data(), C(2, 0), z);
       },
       {C(-10 + 2, -5 + 2)}},
      {"reciprocal with a = (1, 0)", {C(0, 2), C(0, 0), C(0, -0.0)},
       [](const Device& d, int n, C* x) { COps::reciprocal(d, n, C(1, 0), x); }, {C(0, -0.5), C(1, 0), C(1, 0)}},
      {"reciprocal with a = (2, 1): the quotient", {C(1, 1)},
       [](const Device& d, int n, C* x) { COps::reciprocal(d, n, C(2, 1), x); }, {C(1.5, -0.5)}},
      {"reciprocal with a = (2, 0)", {C(0, 0), C(1, 1), C(0, -0.0), C(4, 0)},
       [](const Device& d, int n, C* x) { COps::reciprocal(d, n, C(2, 0), x); },
       {C(2, 0), C(1, -1), C(2, 0), C(0.5, 0)}},
  };
  // Reciprocal cases: 1 / 2i = -0.5i, and a zero x of either sign yields a; (2 + i) / (1 + i) = (3
  // - i) / 2; 2 / (1 + i) = 1 - i and 2 / 4 = 0.5.
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      DeviceArray<C> data(device, c.data);
      c.op(device, static_cast<int>(c.data.size()), data.data());
      EXPECT_TRUE(sameValues(data.toHost(), c.expected));
    }
  }
}

TEST(BlasOpsElementWise, IntegersWrapAndTruncate) {
  const int kMin = INT_MIN, kMax = INT_MAX;
  struct Case {
    const char* name;
    std::vector<int> data;
    std::function<void(const Device&, int, int*)> op;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"axpy 2 * 2^30 wraps", {0, 5},
       [](const Device& d, int n, int* y) {
         // 2 * 2^30 = 2^31 wraps to INT_MIN, and the second element becomes INT_MIN + 5.
         DeviceArray<int> x(d, std::vector<int>{1 << 30, 1 << 30});
         IntOps::axpy(d, n, 2, x.data(), y);
       },
       {kMin, kMin + 5}},
      {"axypbz 2 * 65536 * 32768 wraps to 0", {9},
       [](const Device& d, int n, int* z) {
         DeviceArray<int> x(d, std::vector<int>{65536}), y(d, std::vector<int>{32768});
         // 2 * 65536 * 32768 = 2^32, which wraps to 0 in a 32-bit int; with b = 0 the 9 in z
         // contributes nothing.
         IntOps::axypbz(d, n, 2, x.data(), y.data(), 0, z);
       },
       {0}},
      {"axypbz 2 * 3 * 4", {9},
       [](const Device& d, int n, int* z) {
         DeviceArray<int> x(d, std::vector<int>{3}), y(d, std::vector<int>{4});
         // Without overflow, 2 * 3 * 4 = 24; b = 0 again drops the 9 already in z.
         IntOps::axypbz(d, n, 2, x.data(), y.data(), 0, z);
       },
       {24}},
      {"reciprocal truncates", {2, 0, -1, 1, 3, -3},
       [](const Device& d, int n, int* x) { IntOps::reciprocal(d, n, 7, x); }, {3, 7, -7, 7, 2, -2}},
      {"reciprocal with a = 1", {2, 0, -1, 1}, [](const Device& d, int n, int* x) { IntOps::reciprocal(d, n, 1, x); },
       {0, 1, -1, 1}},
      {"reciprocal: lowest / -1 wraps", {-1},
       [=](const Device& d, int n, int* x) { IntOps::reciprocal(d, n, kMin, x); }, {kMin}},
      {"pow with p = -1 truncates", {2, -2, 1, -1}, [](const Device& d, int n, int* x) { IntOps::pow(d, n, -1, x); },
       {0, 0, 1, -1}},
      {"pow with p = 3", {-3, 1290}, [](const Device& d, int n, int* x) { IntOps::pow(d, n, 3, x); },
       {-27, 2146689000}},
      {"pow beyond the type saturates", {2, -2, 0},
       [](const Device& d, int n, int* x) { IntOps::pow(d, n, 31, x); }, {kMax, kMin, 0}},
      {"pow of 0 with p = -1 saturates", {0}, [](const Device& d, int n, int* x) { IntOps::pow(d, n, -1, x); }, {kMax}},
  };
  // Integer expectations: reciprocal 7 / x truncates toward zero (7/3 = 2, 7/-3 = -2) and gives 7
  // where x is 0; INT_MIN / -1 wraps to INT_MIN; with p = -1, 1/2 truncates to 0; 1290^3 =
  // 2146689000 fits, while 2^31 gives INT_MAX, (-2)^31 gives INT_MIN and 0^-1 gives INT_MAX.
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      DeviceArray<int> data(device, c.data);
      c.op(device, static_cast<int>(c.data.size()), data.data());
      EXPECT_EQ(data.toHost(), c.expected);
    }
  }
}

TEST(BlasOpsElementWise, LongValuesWrapAndPassThroughDouble) {
  const long kMin = LONG_MIN, big = (1L << 53) + 1;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // 2 * 2^62 = 2^63 wraps to LONG_MIN; 2 * 3 = 6.
    DeviceArray<long> x(device, std::vector<long>{1L << 62, 3}), y(device, std::vector<long>{0, 0});
    BlasOps<long, long>::axpy(device, 2, 2L, x.data(), y.data());
    EXPECT_EQ(y.toHost(), (std::vector<long>{kMin, 6}));
    // dot(x, x) = 2^124 + 9, and 2^124 is a multiple of 2^64, so the wrapped sum is 9.
    EXPECT_EQ((BlasOps<long, int>::dot(device, 2, x.data(), x.data())), 9L) << "2^124 wraps to 0";
    DeviceArray<long> p(device, std::vector<long>{big, -big});
    // Even with p = 1 the magnitude comes back as 2^53, since 2^53 + 1 has no exact double and
    // rounds to 2^53.
    BlasOps<long, int>::pow(device, 2, 1L, p.data());
    EXPECT_EQ(p.toHost(), (std::vector<long>{1L << 53, -(1L << 53)})) << "low bits lost in double";
    DeviceArray<long> r(device, std::vector<long>{-1});
    // LONG_MIN / -1 overflows and wraps to LONG_MIN, as in the int case.
    BlasOps<long, long>::reciprocal(device, 1, kMin, r.data());
    EXPECT_EQ(r.toHost(), std::vector<long>{kMin});
  }
}

// ---- Complex power --------------------------------------------------------------

TEST(BlasOpsComplexPower, IntegralExponentsMultiplyExactly) {
  struct Case {
    C p;
    std::vector<C> x, expected;
  };
  // (1 + 2i)^2 = -3 + 4i, (1 + 2i)^3 = -11 - 2i, (1e-200)^2 underflows to 0, p = 0 gives 1 even
  // with a NaN part, (2i)^-1 = -0.5i, (2i)^-2 = -0.25 and i^10 = -1.
  const Case cases[] = {
      // The complex Lp-scaled Jacobi set-up squares real row norms.
      {C(2, 0), {C(3, 0), C(-3, 0), C(1, 2), C(0, 0), C(1e-200, 0)}, {C(9, 0), C(9, -0.0), C(-3, 4), C(0, 0), C(0, 0)}},
      {C(3, 0), {C(1, 2), C(2, 0)}, {C(-11, -2), C(8, 0)}},
      {C(1, 0), {C(1.5, -2.5)}, {C(1.5, -2.5)}},
      {C(0, 0), {C(kNaN, 1), C(0, 0)}, {C(1, 0), C(1, 0)}},
      {C(-1, 0), {C(2, 0), C(0, 2)}, {C(0.5, 0), C(0, -0.5)}},
      {C(-2, -0.0), {C(0, 2)}, {C(-0.25, 0)}},
      {C(10, 0), {C(0, 1)}, {C(-1, 0)}},
  };
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " p = " << c.p);
      DeviceArray<C> x(device, c.x);
      COps::pow(device, static_cast<int>(c.x.size()), c.p, x.data());
      const std::vector<C> got = x.toHost();
      ASSERT_EQ(got.size(), c.expected.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << i;  // == ignores zero signs
    }
  }
}

TEST(BlasOpsComplexPower, OtherExponentsGiveThePrincipalValue) {
  const double pi = std::acos(-1.0);
  struct Case {
    C p, x, expected;
  };
  // sqrt(4) = 2, sqrt(-4) = 2i, sqrt(2i) = 1 + i, 1^(1 + i) = 1 and 4^-0.5 = 0.5; each part may
  // differ by up to 1e-15.
  const Case cases[] = {
      {C(0.5, 0), C(4, 0), C(2, 0)},
      {C(0.5, 0), C(-4, 0), C(0, 2)},  // principal branch: arg(-4) = pi
      {C(0.5, 0), C(0, 2), C(1, 1)},
      {C(1.5, 0), C(0, 0), C(0, 0)},   // 0 to a positive real power is 0
      {C(2.5, 1), C(0, 0), C(0, 0)},   // as for any positive real part
      {C(0, 1), C(0, 1), C(std::exp(-pi / 2), 0)},  // i^i
      {C(1, 1), C(1, 0), C(1, 0)},
      {C(-0.5, 0), C(4, 0), C(0.5, 0)},
  };
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.x << "^" << c.p);
      DeviceArray<C> x(device, std::vector<C>{c.x});
      COps::pow(device, 1, c.p, x.data());
      const C got = x.toHost()[0];
      EXPECT_NEAR(got.re, c.expected.re, 1e-15);
      EXPECT_NEAR(got.im, c.expected.im, 1e-15);
    }
  }
  // Single precision throughout.
  for (const Device& device : test::parityDevices()) {
    // In single precision, 2^0.5 = sqrt(2) and (3 + 4i)^0.5 = 2 + i, checked to float accuracy.
    DeviceArray<Complex<float>> x(device, std::vector<Complex<float>>{{2.0f, 0.0f}, {3.0f, 4.0f}});
    BlasOps<Complex<float>, long>::pow(device, 2, Complex<float>(0.5f, 0.0f), x.data());
    const std::vector<Complex<float>> got = x.toHost();
    EXPECT_FLOAT_EQ(got[0].re, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(got[1].re, 2.0f);
    EXPECT_FLOAT_EQ(got[1].im, 1.0f);
  }
}

// ---- Real and imaginary parts ----------------------------------------------------

TEST(BlasOpsParts, RealAndImaginaryPartsAndCreateComplex) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<C> x(device, std::vector<C>{C(1, 2), C(-3, -4)});
    // part starts at 9, so each call must overwrite both elements.
    DeviceArray<double> part(device, 2, 9.0);
    COps::get_real(device, 2, x.data(), part.data());
    EXPECT_EQ(part.toHost(), (std::vector<double>{1, -3}));
    COps::get_imag(device, 2, x.data(), part.data());
    EXPECT_EQ(part.toHost(), (std::vector<double>{2, -4}));
    DOps::get_imag(device, 2, nullptr, part.data());  // x of a real type is not read
    EXPECT_TRUE(sameValues(part.toHost(), std::vector<double>{0.0, 0.0}));

    DeviceArray<double> re(device, std::vector<double>{1, 2});
    DeviceArray<C> z(device, 2, C(9, 9));
    // A null real or imaginary input gives zeros in that part: (1, 0), (2, 0), then (0, 1), (0,
    // 2), then both elements zero.
    BlasOps<double, long>::create_complex(device, 2, re.data(), nullptr, z.data());
    EXPECT_TRUE(sameValues(z.toHost(), std::vector<C>{C(1, 0), C(2, 0)}));
    DOps::create_complex(device, 2, nullptr, re.data(), z.data());
    EXPECT_TRUE(sameValues(z.toHost(), std::vector<C>{C(0, 1), C(0, 2)}));
    DOps::create_complex(device, 2, nullptr, nullptr, z.data());
    EXPECT_TRUE(sameValues(z.toHost(), std::vector<C>{C(), C()}));

    // Complex parts are whole values: a pair, not 1 + 2i + (3 + 4i) i.
    using CC = Complex<C>;
    DeviceArray<C> cre(device, std::vector<C>{C(1, 2)}), cim(device, std::vector<C>{C(3, 4)});
    DeviceArray<CC> zz(device, 1, CC(C(9, 9), C(9, 9)));
    COps::create_complex(device, 1, cre.data(), cim.data(), zz.data());
    EXPECT_EQ(zz.toHost(), std::vector<CC>{CC(C(1, 2), C(3, 4))});
    // Complex<C> holds two complex values; a null imaginary input makes the second one (0, 0).
    COps::create_complex(device, 1, cre.data(), nullptr, zz.data());
    EXPECT_EQ(zz.toHost(), std::vector<CC>{CC(C(1, 2), C(0, 0))});
  }
}

// ---- Indices of non-zero entries: one task -----------------------------------------

TEST(BlasOpsNonZeroIndices, ScanCountsAndListsInOrder) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    {
      // -0.0 counts as zero, while NaN and 1e-300 count as non-zero, so the count is 2 at indices
      // 2 and 3; the unused slots keep -1.
      DeviceArray<double> x(device, std::vector<double>{0.0, -0.0, kNaN, 1e-300, 0.0});
      DeviceArray<int> count(device, 1, -1), indices(device, 5, -1);
      resetGpuWork();
      DOps::get_nonzero_indices(device, 5, x.data(), count.data(), indices.data());
      EXPECT_EQ(count.toHost(), std::vector<int>{2});
      EXPECT_EQ(indices.toHost(), (std::vector<int>{2, 3, -1, -1, -1}));
#if defined(QUARN_GPU_SIM)
      if (countsGpuWork(device)) {
        EXPECT_EQ(gpuWork().launches, 1);
        EXPECT_EQ(gpuWork().syncs, 1);
        // Under the simulator the scan is a single block of 512 threads, with one launch and one
        // synchronization.
        EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u) << "one block";
        EXPECT_EQ(gpusim::lastLaunch().block.x, 512u);
      }
#endif
    }
    {
      // A complex value is zero only when both parts are: (-0, -0) is zero, while (0, 2), (5, 0)
      // and (0, NaN) give a count of 3 at indices 1, 2 and 4.
      DeviceArray<C> x(device, std::vector<C>{C(0, 0), C(0, 2), C(5, 0), C(-0.0, -0.0), C(0, kNaN)});
      DeviceArray<long> count(device, 1, -1), indices(device, 5, -1);
      BlasOps<C, long>::get_nonzero_indices(device, 5, x.data(), count.data(), indices.data());
      EXPECT_EQ(count.toHost(), std::vector<long>{3});
      EXPECT_EQ(indices.toHost(), (std::vector<long>{1, 2, 4, -1, -1}));
      // With n = 3 only indices 1 and 2 count.
      BlasOps<C, long>::get_nonzero_indices(device, 3, x.data(), count.data(), nullptr);
      EXPECT_EQ(count.toHost(), std::vector<long>{2}) << "null indices: only the count";
    }
    {
      DeviceArray<int> x(device, std::vector<int>{0, 3, 0, -1});
      DeviceArray<int> count(device, 1, -1), indices(device, 4, -1);
      IntOps::get_nonzero_indices(device, 4, x.data(), count.data(), indices.data());
      EXPECT_EQ(count.toHost(), std::vector<int>{2});
      EXPECT_EQ(indices.toHost(), (std::vector<int>{1, 3, -1, -1}));
      // An empty range still runs the task, which writes a count of 0.
      for (int n : {0, -4}) {
        resetGpuWork();
        // The indices keep the 1, 3 written by the n = 4 call, and on a counted device the scan
        // still launches once.
        IntOps::get_nonzero_indices(device, n, x.data(), count.data(), indices.data());
        EXPECT_EQ(count.toHost(), std::vector<int>{0});
        EXPECT_EQ(indices.toHost(), (std::vector<int>{1, 3, -1, -1}));
        if (countsGpuWork(device)) {
          EXPECT_EQ(gpuWork().launches, 1);
        }
      }
    }
  }
}

// ---- Reductions -------------------------------------------------------------------

TEST(BlasOpsReductions, ComplexDotConjugatesItsFirstArgument) {
  const std::vector<C> xs{C(1, 2), C(3, -1), C(-2, 5), C(0, -3)}, ys{C(2, 1), C(0, 4), C(7, -1), C(4, 4)};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<C> x(device, xs), y(device, ys);
    // dot conjugates x: (1 - 2i)(2 + i) + (3 + i)(4i) = (4 - 3i) + (-4 + 12i) = 9i; dotu does not:
    // (1 + 2i)(2 + i) + (3 - i)(4i) = 5i + (4 + 12i) = 4 + 17i.
    EXPECT_TRUE(sameScalar(COps::dot(device, 2, x.data(), y.data()), C(0, 9)));
    EXPECT_TRUE(sameScalar(COps::dotu(device, 2, x.data(), y.data()), C(4, 17)));
    const C xy = COps::dot(device, 4, x.data(), y.data()), yx = COps::dot(device, 4, y.data(), x.data());
    EXPECT_TRUE(sameScalar(yx, conj(xy)));
    const C xx = COps::dot(device, 4, x.data(), x.data());
    // dot(x, x) sums |x_k|^2 = 5 + 10 + 29 + 9 = 53, with an imaginary part of exactly 0.
    EXPECT_TRUE(sameScalar(xx, C(5 + 10 + 29 + 9, 0))) << "dot(x, x) is real";

    DeviceArray<C> i(device, std::vector<C>{C(0, 1)}), onePlusI(device, std::vector<C>{C(1, 1)});
    // i * i = -1 unconjugated and conj(i) i = 1; (1 + i)^2 = 2i and |1 + i|^2 = 2.
    EXPECT_TRUE(sameScalar(COps::dotu(device, 1, i.data(), i.data()), C(-1, 0)));
    EXPECT_TRUE(sameScalar(COps::dot(device, 1, i.data(), i.data()), C(1, 0)));
    EXPECT_TRUE(sameScalar(COps::dotu(device, 1, onePlusI.data(), onePlusI.data()), C(0, 2)));
    EXPECT_TRUE(sameScalar(COps::dot(device, 1, onePlusI.data(), onePlusI.data()), C(2, 0)));
  }
}

TEST(BlasOpsReductions, AbsSumTakesNoRoot) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<int> ix(device, std::vector<int>{-2, 3}), twos(device, std::vector<int>{2, 2, 0});
    // |-2|^p + |3|^p gives 5, 13 and 35 for p = 1, 2, 3; with p = 0, all three elements of twos
    // count, the zero included.
    EXPECT_EQ(IntOps::abs_sum(device, 2, ix.data(), 1), 5);
    EXPECT_EQ(IntOps::abs_sum(device, 2, ix.data(), 2), 13);
    EXPECT_EQ(IntOps::abs_sum(device, 2, ix.data(), 3), 35);
    EXPECT_EQ(IntOps::abs_sum(device, 2, twos.data(), -1), 0) << "each 0.5 truncated away";
    EXPECT_EQ(IntOps::abs_sum(device, 3, twos.data(), 0), 3) << "one per element, zero included";

    DeviceArray<double> dx(device, std::vector<double>{-2.0, 3.0});
    EXPECT_EQ(DOps::abs_sum(device, 2, dx.data(), 1.0), 5.0);
    EXPECT_EQ(DOps::abs_sum(device, 2, dx.data(), 2.0), 13.0);
    EXPECT_EQ(DOps::abs_sum(device, 2, dx.data(), 3.0), 35.0);
    EXPECT_TRUE(std::isnan(DOps::abs_sum(device, 2, dx.data(), kNaN))) << "a NaN p takes the power rule";

    DeviceArray<C> cx(device, std::vector<C>{C(3, 4)});
    // A complex element contributes its modulus |3 + 4i| = 5 raised to p: 5, 25, 125.
    EXPECT_EQ(COps::abs_sum(device, 1, cx.data(), 1.0), 5.0);
    EXPECT_EQ(COps::abs_sum(device, 1, cx.data(), 2.0), 25.0);
    EXPECT_EQ(COps::abs_sum(device, 1, cx.data(), 3.0), 125.0);
  }
}

// Each part is divided by s before it is squared: values whose squares are far
// below the subnormals sum exactly (powers of two), a complex value as re^2 + im^2.
TEST(BlasOpsReductions, ScaledSquareSumDividesEachPart) {
  const double unit = std::ldexp(1.0, -600), s = std::ldexp(1.0, -598);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<double> dx(device, std::vector<double>{3 * unit, -4 * unit});
    // With u = 2^-600 and s = 2^-598, 3u / s = 0.75 and -4u / s = -1, so 0.5625 + 1 = 1.5625;
    // squaring u first, 2^-1200, would fall below the double range.
    EXPECT_EQ(DOps::scaled_square_sum(device, 2, dx.data(), s), 1.5625);
    EXPECT_EQ(DOps::scaled_square_sum(device, 0, dx.data(), s), 0.0);
    DeviceArray<C> cx(device, std::vector<C>{C(3 * unit, -4 * unit)});
    EXPECT_EQ(COps::scaled_square_sum(device, 1, cx.data(), s), 1.5625);
  }
}

TEST(BlasOpsReductions, AbsMaxPropagatesNaNAndKeepsInfinities) {
  struct Case {
    std::vector<double> x;
    double expected;
  };
  // NaN gives NaN wherever it sits, even beside an infinity; -inf counts as inf, -0.0 as 0, and an
  // empty range gives -DBL_MAX.
  const Case cases[] = {
      {{1.0, -kInf, 3.0}, kInf},   {{kNaN, -1.5}, kNaN},     {{-1.5, kNaN}, kNaN},
      {{kNaN, kNaN}, kNaN},        {{kInf, kNaN, 2.0}, kNaN}, {{-0.0}, 0.0},
      {{}, -DBL_MAX},
  };
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " n=" << c.x.size());
      DeviceArray<double> x(device, c.x);
      EXPECT_TRUE(sameScalar(DOps::abs_max(device, static_cast<int>(c.x.size()), x.data()), c.expected));
    }
    DeviceArray<C> cx(device, std::vector<C>{C(1e200, 1e200), C(3, 4)}), cnan(device, std::vector<C>{C(1, kNaN)});
    // 1e200 squared would overflow, so the expected value is std::hypot of the two parts; the
    // smaller (3, 4), with modulus 5, does not change the maximum.
    EXPECT_EQ(COps::abs_max(device, 2, cx.data()), std::hypot(1e200, 1e200)) << "scaled modulus";
    EXPECT_TRUE(std::isnan(COps::abs_max(device, 1, cnan.data())));
    DeviceArray<C> cinf(device, std::vector<C>{C(kInf, kNaN)});
    EXPECT_EQ(COps::abs_max(device, 1, cinf.data()), kInf) << "hypot: an infinite part wins over a NaN part";
    // 3e19 and 4e19 squared exceed FLT_MAX, yet the modulus 5e19 comes back; an empty float range
    // gives -FLT_MAX, and an empty long range gives LONG_MIN with nothing read through the null
    // pointer.
    DeviceArray<Complex<float>> fx(device, std::vector<Complex<float>>{{3e19f, 4e19f}});
    EXPECT_FLOAT_EQ((BlasOps<Complex<float>, int>::abs_max(device, 1, fx.data())), 5e19f);
    EXPECT_EQ((BlasOps<Complex<float>, int>::abs_max(device, 0, fx.data())), -FLT_MAX);
    EXPECT_EQ((BlasOps<long, long>::abs_max(device, 0, nullptr)), LONG_MIN);
  }
}

// A NaN in any chunk, first, middle or last, at the start, inside or at the end
// of its chunk, makes the result NaN whatever the chunk count: the kernel body,
// the host join (partial, running) and the GPU join (running, partial) all keep
// it. The GPU folds 1000 elements into 256 partials.
TEST(BlasOpsReductions, AbsMaxNaNSurvivesEveryChunkAndJoinOrder) {
  const int n = 1000;
  for (const Device& device : test::parityDevices()) {
    for (int chunks : {1, 3, 4, 256}) {
      HostChunks host(chunks);
      for (int at : {0, 1, 3, 250, 499, 500, 996, 998, 999}) {
        SCOPED_TRACE(testing::Message() << device.getString() << " chunks=" << chunks << " NaN at " << at);
        std::vector<double> x(n);
        // Filler values run from -3 to 3, so the 1e300 placed 500 positions away, mod 1000, is the
        // largest finite value.
        for (int i = 0; i < n; ++i) x[i] = (i % 7) - 3.0;
        x[(at + 500) % n] = 1e300;  // a larger value in another chunk
        x[at] = kNaN;
        DeviceArray<double> dx(device, x);
        EXPECT_TRUE(std::isnan(DOps::abs_max(device, n, dx.data())));
        // Replacing the NaN with -2.0 must give back 1e300, showing that the NaN alone set the
        // previous result.
        x[at] = -2.0;
        DeviceArray<double> clean(device, x);
        EXPECT_EQ(DOps::abs_max(device, n, clean.data()), 1e300);
      }
    }
  }
}

// Host chunks [0, k) of n = 10 fold in index order from 0 and join in chunk order,
// and single precision makes the grouping visible: 2^24 + 1 rounds back to 2^24.
TEST(BlasOpsReductions, HostChunkCutDecidesTheGrouping) {
  std::vector<float> x(10, 1.0f);
  // x[0] = 2^24 followed by nine 1s.
  x[0] = 16777216.0f;
  const std::vector<float> ones(10, 1.0f);
  struct Case {
    int chunks;
    float expected;
  };
  // 1 chunk: every + 1 is lost. 2: [0, 5) [5, 10) gives 2^24 + 5 -> 2^24 + 4.
  // 4: [0, 3) [3, 6) [6, 8) [8, 10) gives 2^24 + 3 -> 2^24 + 4, + 2, + 2.
  const Case cases[] = {{1, 16777216.0f}, {2, 16777220.0f}, {4, 16777224.0f}, {16, 16777216.0f}};
  for (const Case& c : cases) {
    HostChunks host(c.chunks);
    const Device cpu(0, 0);
    // dot with ones and abs_sum with p = 1 both add the elements, so each case expects the same
    // float from both calls.
    EXPECT_EQ((BlasOps<float, int>::dot(cpu, 10, x.data(), ones.data())), c.expected) << c.chunks;
    EXPECT_EQ((BlasOps<float, long>::abs_sum(cpu, 10, x.data(), 1.0f)), c.expected) << c.chunks;
  }
  if (!test::haveGpu()) return;
  // The GPU has one partial per element for n <= 256: each + 1 is lost.
  DeviceArray<float> gx(Device(1, 0), x), gy(Device(1, 0), ones);
  EXPECT_EQ((BlasOps<float, int>::dot(Device(1, 0), 10, gx.data(), gy.data())), 16777216.0f);
}

TEST(BlasOpsReductions, RepeatedCallsGiveTheSameBits) {
  std::vector<double> x(777);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * i) / (i + 1.0);
  for (const Device& device : test::parityDevices()) {
    DeviceArray<double> dx(device, x);
    // Two identical calls must agree in every bit, compared with memcmp.
    const double a = DOps::dot(device, 777, dx.data(), dx.data());
    const double b = DOps::dot(device, 777, dx.data(), dx.data());
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << device.getString();
    // abs_sum with p = 2 adds x^2 as dot(x, x) does, so the two agree within 1e-15.
    EXPECT_NEAR(a, DOps::abs_sum(device, 777, dx.data(), 2.0), 1e-15);
  }
}

}  // namespace
}  // namespace quarn
