// The product of the distributed CSR matrix with vectors, against dense
// references on the host, on cpu:0 and the simulated cuda:0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/TestDevices.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// The suite runs once for each type in test::AllParCSRMatrices.
template <class M>
class ParCSRMatrixSpMVTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixSpMVTest, test::AllParCSRMatrices);

// A = [[2, 0, 1], [0, 3, 0], [4, 0, 5]], so A (1, 2, 3) = (5, 6, 19).
template <class M>
M fixture(const Device& device) {
  using V = test::ValueT<M>;
  return test::makeParCsr<M>(3, 3, {0, 2, 3, 5}, {0, 2, 1, 0, 2}, test::vals<V>({2, 1, 3, 4, 5}), device);
}

// Returns a value that shows up if y is read under beta 0: -77 for integer types, and NaN
// otherwise, since even 0 times NaN stays NaN.
template <class V>
V garbage() {
  if constexpr (std::is_integral<V>::value) {
    return V(-77);
  } else if constexpr (IsComplex<V>::value) {
    const auto nan = std::numeric_limits<RealType<V>>::quiet_NaN();
    return V(nan, nan);
  } else {
    return std::numeric_limits<V>::quiet_NaN();
  }
}

TYPED_TEST(ParCSRMatrixSpMVTest, ProductMatchesTheDenseReference) {
  using V = test::ValueT<TypeParam>;
  using Vec = ParMatrixT<V, typename test::GlobalOf<TypeParam>::type, int>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam A = fixture<TypeParam>(device);
    const Vec x = test::makeParMatrix<Vec>(3, 1, test::vals<V>({1, 2, 3}), device);
    // alpha 2, beta 3 over y = (1, 1, 1).
    Vec y = test::makeParMatrix<Vec>(3, 1, test::vals<V>({1, 1, 1}), device);
    // y = 2 A x + 3 y = 2 (5, 6, 19) + 3 (1, 1, 1) = (13, 15, 41).
    A.aAxpby(val<V>(2), x, val<V>(3), y, nullptr);
    EXPECT_EQ(test::valuesOf(y), test::vals<V>({13, 15, 41}));
    // beta 0 never reads y, NaN included, through the base's matVec too.
    Vec z = test::makeParMatrix<Vec>(3, 1, {garbage<V>(), garbage<V>(), garbage<V>()}, device);
    // The cast sends the call through the base class's matVec overload; the exact (5, 6, 19) shows
    // the NaN in z was never read.
    static_cast<ParMatrixFreeT<V, typename test::GlobalOf<TypeParam>::type, int>&>(A).matVec(x, z, nullptr);
    EXPECT_EQ(test::valuesOf(z), test::vals<V>({5, 6, 19}));
    // A matrix without blocks gives y = beta y over all of y.
    TypeParam zero;
    zero.create(3, 3, device, kWorld);
    Vec w = test::makeParMatrix<Vec>(3, 1, test::vals<V>({1, 2, 3}), device);
    // With no block, A x adds nothing, so w = 2 (1, 2, 3) = (2, 4, 6).
    zero.aAxpby(val<V>(1), x, val<V>(2), w, nullptr);
    EXPECT_EQ(test::valuesOf(w), test::vals<V>({2, 4, 6}));
    // With beta 0 and no block, all of z, garbage included, becomes zero.
    zero.aAxpby(val<V>(1), x, val<V>(0), z, nullptr);
    EXPECT_EQ(test::valuesOf(z), test::vals<V>({0, 0, 0}));
  }
}

// beta i reads y: A x + i (1, i, 2) = (5, 6, 19) + (i, -1, 2i) = (5+i, 5, 19+2i). Only beta 0 + 0i
// skips y, giving i (5, 6, 19) over the NaN.
TEST(ParCSRMatrixSpMV, ComplexBetaIsZeroOnlyWhenBothPartsAre) {
  using V = Complex<double>;
  using M = ParCSRMatrixT<V, long, int>;
  using Vec = ParMatrixT<V, long, int>;
  for (const Device& device : test::parityDevices()) {
    M A = fixture<M>(device);
    const Vec x = test::makeParMatrix<Vec>(3, 1, test::vals<V>({1, 2, 3}), device);
    Vec y = test::makeParMatrix<Vec>(3, 1, {V(1, 0), V(0, 1), V(2, 0)}, device);
    A.aAxpby(V(1, 0), x, V(0, 1), y, nullptr);  // i y read and added
    EXPECT_EQ(test::valuesOf(y), (std::vector<V>{V(5, 1), V(5, 0), V(19, 2)}));
    Vec nan = test::makeParMatrix<Vec>(3, 1, {garbage<V>(), garbage<V>(), garbage<V>()}, device);
    A.aAxpby(V(0, 1), x, V(0, 0), nan, nullptr);
    EXPECT_EQ(test::valuesOf(nan), (std::vector<V>{V(0, 5), V(0, 6), V(0, 19)}));
  }
}

using M = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;

// A y of the right shape and comm is written in place, so the alias third sees the result. A y on
// another comm is re-created, and keeper still holds the old kWorld + 1 matrix.
TEST(ParCSRMatrixSpMV, MatVecReusesAFittingYAndRecreatesOthers) {
  for (const Device& device : test::parityDevices()) {
    const M A = fixture<M>(device);
    const Vec x = test::makeParMatrix<Vec>(3, 1, {1, 2, 3}, device);
    Vec y = test::makeParMatrix<Vec>(3, 1, {0, 0, 0}, device);
    const Vec third = y;
    A.matVec(x, y, nullptr);
    EXPECT_EQ(test::valuesOf(third), (std::vector<double>{5, 6, 19}));  // written in place
    Vec other(3, 1, device, kWorld + 1);  // another communicator: re-created
    const Vec keeper = other;
    A.matVec(x, other, nullptr);
    EXPECT_EQ(other.getComm(), kWorld);
    EXPECT_EQ(keeper.getComm(), kWorld + 1);
    EXPECT_EQ(test::valuesOf(other), (std::vector<double>{5, 6, 19}));
    const Vec fresh = A.matVec(x);
    EXPECT_EQ(fresh.getRows(), 3);
    EXPECT_EQ(fresh.getCols(), 1);
    EXPECT_EQ(fresh.getDevice(), device);
    EXPECT_EQ(fresh.getComm(), kWorld);
    EXPECT_EQ(test::valuesOf(fresh), (std::vector<double>{5, 6, 19}));
  }
}

// aAxpby binds x's local data as block 0's x, which getRawMat exposes.
TEST(ParCSRMatrixSpMV, ExchangeBindsBlockZerosXVisibleThroughTheViews) {
  for (const Device& device : test::parityDevices()) {
    M A = fixture<M>(device);
    Vec x = test::makeParMatrix<Vec>(3, 1, {1, 2, 3}, device);
    Vec y(3, 1, device, kWorld);
    A.aAxpby(1, x, 0, y, nullptr);
    M::RawViews views;
    A.getRawMat(views);
    EXPECT_EQ(views.getData()[0].x, x.getLocalMatrix(-1).getData());
    // With empty callbacks the exchange only binds.
    const Vec x2 = test::makeParMatrix<Vec>(3, 1, {4, 5, 6}, device);
    int calls = 0;
    // Empty callbacks only rebind block 0 to x2. The callback is then called once, with part 0 and
    // a non-null block.
    A.exchangeMatVec(x2, {}, {}, {}, nullptr);
    A.exchangeMatVec(x2, [&calls](int part, M::SpmvColBlock* block) { calls += part == 0 && block != nullptr; }, {},
                     {}, nullptr);
    EXPECT_EQ(calls, 1);
    A.getRawMat(views);
    EXPECT_EQ(views.getData()[0].x, x2.getLocalMatrix(-1).getData());
    M empty;
    empty.create(3, 3, device, kWorld);
    // A matrix with no block calls the callback once, with part -1 and a null block.
    empty.exchangeMatVec(x2, [&calls](int part, M::SpmvColBlock* block) { calls += part == -1 && !block; }, {}, {},
                         nullptr);
    EXPECT_EQ(calls, 2);
    A.prepareMatVec(false);
  }
}

TEST(ParCSRMatrixSpMV, ResidualThroughTheOperatorInterface) {
  for (const Device& device : test::parityDevices()) {
    M A = fixture<M>(device);
    const Vec x = test::makeParMatrix<Vec>(3, 1, {1, 2, 3}, device);
    const Vec b = test::makeParMatrix<Vec>(3, 1, {5, 7, 19}, device);
    Vec r;
    // r = b - A x = (5, 7, 19) - (5, 6, 19) = (0, 1, 0), and the returned norm of r is 1.
    EXPECT_DOUBLE_EQ(Vec::residual(A, x, b, r), 1.0);
    EXPECT_EQ(test::valuesOf(r), (std::vector<double>{0, 1, 0}));
  }
}

// x and y with zero columns pass the checks, and y keeps its zero columns.
TEST(ParCSRMatrixSpMV, NoColumnsComputeNothing) {
  M A = fixture<M>(Device(0, 0));
  const Vec x(3, 0, Device(0, 0), kWorld);
  Vec y(3, 0, Device(0, 0), kWorld);
  A.aAxpby(1, x, 0, y, nullptr);
  EXPECT_EQ(y.getCols(), 0);
}

TEST(ParCSRMatrixSpMVDeathTest, OperandsAreChecked) {
  M A = fixture<M>(Device(0, 0));
  const Vec x(3, 1, Device(0, 0), kWorld);
  Vec y(3, 1, Device(0, 0), kWorld);
  const Vec shortX(2, 1, Device(0, 0), kWorld);
  EXPECT_DEATH(A.aAxpby(1, shortX, 0, y, nullptr), "Check failed: A.getCols\\(\\) == x.getRows\\(\\) aAxpby: A.cols != x.rows");
  Vec wide(3, 2, Device(0, 0), kWorld);
  EXPECT_DEATH(A.aAxpby(1, x, 0, wide, nullptr),
               "Check failed: A.getRows\\(\\) == y.getRows\\(\\) && x.getCols\\(\\) == y.getCols\\(\\) aAxpby: "
               "A.rows!= y.rows \\|\\| x.cols != y.cols");
  const Vec otherComm(3, 1, Device(0, 0), kWorld + 1);
  EXPECT_DEATH(A.aAxpby(1, otherComm, 0, y, nullptr),
               "Check failed: A.getComm\\(\\) == x.getComm\\(\\) aAxpby: A and x must have the same comm");
  // The exchange path runs the same comm check as aAxpby and fails with its message.
  EXPECT_DEATH(A.exchangeMatVec(otherComm, {}, {}, {}, nullptr), "aAxpby: A and x must have the same comm");
  const Vec twoCols(3, 2, Device(0, 0), kWorld);
  Vec y2(3, 2, Device(0, 0), kWorld);
  EXPECT_DEATH(A.aAxpby(1, twoCols, 0, y2, nullptr), "aAxpby: x.cols!= 1");
  // Device checks run only when a GPU is present.
  if (!test::haveGpu()) return;
  const Device gpu = test::parityDevices()[1];
  const Vec gpuX(3, 1, gpu, kWorld);
  EXPECT_DEATH(A.aAxpby(1, gpuX, 0, y, nullptr),
               "Check failed: A.getDevice\\(\\) == x.getDevice\\(\\) aAxpby: A and x must on the same device");
  Vec gpuY(3, 1, gpu, kWorld);
  EXPECT_DEATH(A.aAxpby(1, x, 0, gpuY, nullptr), "aAxpby: A and y must on the same device");
}

}  // namespace
}  // namespace quarn
