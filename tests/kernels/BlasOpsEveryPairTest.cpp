// BlasOps for every value/index pair: element-wise operations, parts, non-zero
// indices and reductions on small integers, exact in every value type, run on
// cpu:0 and on the first (simulated) GPU.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/BlasOps.h"
#include "kernels/BlasOpsTesting.h"
#include "kernels/Preamble.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

// Bundles a value type with an index type so one typed-test parameter carries both; AllPairs is
// each of six value types with int indices, then the same six with long.
template <class V, class I>
struct Pair {
  using Value = V;
  using Index = I;
};
using AllPairs = testing::Types<Pair<int, int>, Pair<long, int>, Pair<float, int>, Pair<double, int>,
                                Pair<Complex<float>, int>, Pair<Complex<double>, int>, Pair<int, long>,
                                Pair<long, long>, Pair<float, long>, Pair<double, long>,
                                Pair<Complex<float>, long>, Pair<Complex<double>, long>>;

template <class P>
class BlasOpsEveryPair : public testing::Test {
 protected:
  using V = typename P::Value;
  using I = typename P::Index;
  using R = RealType<V>;
  using Ops = BlasOps<V, I>;

  // Converts each small integer to T, the value type by default; the fixture also asks for R this
  // way, and integers this small are exact in every type used here.
  template <class T = V>
  static std::vector<T> values(const std::vector<int>& k) {
    std::vector<T> out;
    for (int e : k) out.push_back(T(e));
    return out;
  }

  // One element-wise operation: it writes `out` (which starts as `before`) from
  // the inputs x = (1, -2, 4, 0) and y = (4, 5, -6, 7).
  struct Case {
    const char* name;
    void (*op)(const Device&, I, const V*, const V*, V*);
    std::vector<int> before, expected;
  };
  // Expected values follow from x = (1, -2, 4, 0), y = (4, 5, -6, 7) and `before` as the starting
  // out: axpy adds 2x, so 4 + 2 = 6 and 5 - 4 = 1; axypbz gives 2 x y - out, so 2*1*4 - 1 = 7;
  // reciprocal writes 8 / out, and 8 itself where out is 0, so (1, -2, 4, 0) becomes (8, -4, 2,
  // 8).
  static std::vector<Case> cases() {
    // Captureless, so the table holds plain function pointers (cheap to compile).
    return {
        {"fill", [](const Device& d, I n, const V*, const V*, V* o) { Ops::fill(d, n, V(2), o); },
         {9, 9, 9, 9}, {2, 2, 2, 2}},
        {"copy", [](const Device& d, I n, const V* x, const V*, V* o) { Ops::copy(d, n, x, o); },
         {9, 9, 9, 9}, {1, -2, 4, 0}},
        {"scal", [](const Device& d, I n, const V*, const V*, V* o) { Ops::scal(d, n, V(2), o); },
         {1, -2, 4, 0}, {2, -4, 8, 0}},
        {"scal, a zero", [](const Device& d, I n, const V*, const V*, V* o) { Ops::scal(d, n, V(0), o); },
         {1, -2, 4, 0}, {0, 0, 0, 0}},
        {"axpy", [](const Device& d, I n, const V* x, const V*, V* o) { Ops::axpy(d, n, V(2), x, o); },
         {4, 5, -6, 7}, {6, 1, 2, 7}},
        {"axpby", [](const Device& d, I n, const V* x, const V*, V* o) { Ops::axpby(d, n, V(2), x, V(-1), o); },
         {4, 5, -6, 7}, {-2, -9, 14, -7}},
        {"axpby, b zero", [](const Device& d, I n, const V* x, const V*, V* o) { Ops::axpby(d, n, V(2), x, V(0), o); },
         {4, 5, -6, 7}, {2, -4, 8, 0}},
        {"axpbypz",
         [](const Device& d, I n, const V* x, const V* y, V* o) { Ops::axpbypz(d, n, V(2), x, V(-1), y, o); },
         {1, 1, 1, 1}, {-1, -8, 15, -6}},
        {"axypbz",
         [](const Device& d, I n, const V* x, const V* y, V* o) { Ops::axypbz(d, n, V(2), x, y, V(-1), o); },
         {1, 1, 1, 1}, {7, -21, -49, -1}},
        {"axypbz, b zero",
         [](const Device& d, I n, const V* x, const V* y, V* o) { Ops::axypbz(d, n, V(2), x, y, V(0), o); },
         {1, 1, 1, 1}, {8, -20, -48, 0}},
        {"axpbypcz",
         [](const Device& d, I n, const V* x, const V* y, V* o) {
           // Computes 2x - y + 3 out: 2 - 4 + 3 = 1 and -4 - 5 + 3 = -6; every term stays a small
           // integer, so the result is exact in every value type.
           Ops::axpbypcz(d, n, V(2), x, V(-1), y, V(3), o);
         },
         {1, 1, 1, 1}, {1, -6, 17, -4}},
        {"axpbypcz, c zero",
         [](const Device& d, I n, const V* x, const V* y, V* o) {
           // With c zero the old out drops out, and the result is the same as the axpby case: 2x -
           // y = (-2, -9, 14, -7).
           Ops::axpbypcz(d, n, V(2), x, V(-1), y, V(0), o);
         },
         {1, 1, 1, 1}, {-2, -9, 14, -7}},
        {"reciprocal", [](const Device& d, I n, const V*, const V*, V* o) { Ops::reciprocal(d, n, V(8), o); },
         {1, -2, 4, 0}, {8, -4, 2, 8}},
        {"reciprocal, a zero", [](const Device& d, I n, const V*, const V*, V* o) { Ops::reciprocal(d, n, V(0), o); },
         {1, -2, 4, 0}, {0, 0, 0, 0}},
        {"pow", [](const Device& d, I n, const V*, const V*, V* o) { Ops::pow(d, n, V(2), o); },
         {1, -2, 4, 0}, {1, 4, 16, 0}},
    };
  }
};
// Each TYPED_TEST below runs once for each of the twelve pairs in AllPairs.
TYPED_TEST_SUITE(BlasOpsEveryPair, AllPairs);

TYPED_TEST(BlasOpsEveryPair, ElementWiseOperations) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  for (const Device& device : test::parityDevices()) {
    for (const auto& c : TestFixture::cases()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      // Fresh inputs and output for each case, since every operation writes `out` in place and the
      // next case must start from its own `before`.
      DeviceArray<V> x(device, TestFixture::values({1, -2, 4, 0})), y(device, TestFixture::values({4, 5, -6, 7}));
      DeviceArray<V> out(device, TestFixture::values(c.before));
      // Counters are cleared just before the call, so the checks below see only this operation:
      // one launch and one synchronization.
      resetGpuWork();
      c.op(device, I(4), x.data(), y.data(), out.data());
      EXPECT_EQ(out.toHost(), TestFixture::values(c.expected));
      if (countsGpuWork(device)) {
        EXPECT_EQ(gpuWork().launches, 1);
        EXPECT_EQ(gpuWork().syncs, 1);
      }
    }
  }
}

TYPED_TEST(BlasOpsEveryPair, EmptyRangesTouchNothingAndLaunchNothing) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  for (const Device& device : test::parityDevices()) {
    // A zero and a negative count are both empty ranges: `out` must keep `before` exactly, and no
    // kernel may be launched or synchronized.
    for (const I n : {I(0), I(-3)}) {
      for (const auto& c : TestFixture::cases()) {
        SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name << " n=" << n);
        DeviceArray<V> x(device, TestFixture::values({1, -2, 4, 0})), y(device, TestFixture::values({4, 5, -6, 7}));
        DeviceArray<V> out(device, TestFixture::values(c.before));
        resetGpuWork();
        c.op(device, n, x.data(), y.data(), out.data());
        EXPECT_EQ(out.toHost(), TestFixture::values(c.before));
        if (countsGpuWork(device)) {
          EXPECT_EQ(gpuWork().launches, 0);
          EXPECT_EQ(gpuWork().syncs, 0);
        }
      }
    }
  }
}

TYPED_TEST(BlasOpsEveryPair, PartsAndNonZeroIndices) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using R = typename TestFixture::R;
  using Ops = typename TestFixture::Ops;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const std::vector<V> xs = TestFixture::values({1, -2, 4, 0});
    DeviceArray<V> x(device, xs), y(device, TestFixture::values({4, 5, -6, 7}));
    // Prefilled with 9 so an element a call failed to write would show; get_imag gives zeros
    // because every x here has a zero imaginary part.
    DeviceArray<R> part(device, 4, R(9));
    Ops::get_real(device, 4, x.data(), part.data());
    EXPECT_EQ(part.toHost(), TestFixture::template values<R>({1, -2, 4, 0}));
    Ops::get_imag(device, 4, x.data(), part.data());
    EXPECT_EQ(part.toHost(), std::vector<R>(4, R(0)));

    // Only the first three of four elements are written, each as the pair (x[i], y[i]); the fourth
    // keeps its (9, 9) fill, showing that n bounds the write.
    DeviceArray<Complex<V>> z(device, 4, Complex<V>(V(9), V(9)));
    Ops::create_complex(device, 3, x.data(), y.data(), z.data());
    const std::vector<Complex<V>> pairs{{V(1), V(4)}, {V(-2), V(5)}, {V(4), V(-6)}, {V(9), V(9)}};
    EXPECT_EQ(z.toHost(), pairs);

    // x has its only zero at index 3, so the count is 3, the indices list 0, 1, 2 in order, and
    // the last slot keeps its -1.
    DeviceArray<I> count(device, 1, I(-1)), indices(device, 4, I(-1));
    Ops::get_nonzero_indices(device, 4, x.data(), count.data(), indices.data());
    EXPECT_EQ(count.toHost(), std::vector<I>{3});
    EXPECT_EQ(indices.toHost(), (std::vector<I>{0, 1, 2, -1}));
  }
}

TYPED_TEST(BlasOpsEveryPair, Reductions) {
  using V = typename TestFixture::V;
  using R = typename TestFixture::R;
  using Ops = typename TestFixture::Ops;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceArray<V> x(device, TestFixture::values({1, -2, 4, 0})), y(device, TestFixture::values({4, 5, -6, 7}));
    resetGpuWork();
    // 1*4 + (-2)*5 + 4*(-6) + 0*7 = -30.
    EXPECT_EQ(Ops::dot(device, 4, x.data(), y.data()), V(-30));
    if (countsGpuWork(device)) {
      EXPECT_EQ(gpuWork().launches, 2) << "two passes";
    }
    EXPECT_EQ(Ops::dotu(device, 4, x.data(), y.data()), V(-30));
    // abs_sum adds |x|^p: p = 1 gives 1 + 2 + 4 + 0 = 7, p = 2 gives 1 + 4 + 16 = 21, p = 3 gives
    // 1 + 8 + 64 = 73, and p = 0 counts each element, the zero included.
    EXPECT_EQ(Ops::abs_sum(device, 4, x.data(), R(1)), R(7));
    EXPECT_EQ(Ops::abs_sum(device, 4, x.data(), R(2)), R(21)) << "no root";
    EXPECT_EQ(Ops::abs_sum(device, 4, x.data(), R(3)), R(73));
    EXPECT_EQ(Ops::abs_sum(device, 4, x.data(), R(0)), R(4)) << "pow(0, 0) is 1";
    EXPECT_EQ(Ops::abs_max(device, 4, x.data()), R(4));
    // With scale 1 the scaled square sum is the plain sum of squares, 1 + 4 + 16 = 21.
    EXPECT_EQ(Ops::scaled_square_sum(device, 4, x.data(), R(1)), R(21));

    resetGpuWork();
    // Empty ranges, zero or negative: sums give zero, abs_max gives the lowest value of R, and
    // none of these calls launches a kernel.
    EXPECT_EQ(Ops::dot(device, 0, x.data(), y.data()), V(0));
    EXPECT_EQ(Ops::dotu(device, -1, x.data(), y.data()), V(0));
    EXPECT_EQ(Ops::abs_sum(device, 0, x.data(), R(3)), R(0));
    EXPECT_EQ(Ops::abs_max(device, 0, x.data()), std::numeric_limits<R>::lowest());
    EXPECT_EQ(Ops::abs_max(device, -2, x.data()), std::numeric_limits<R>::lowest());
    if (countsGpuWork(device)) {
      EXPECT_EQ(gpuWork().launches, 0);
    }
  }
}

}  // namespace
}  // namespace quarn
