// The identity operator under its three names.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/TestDevices.h"
#include "mat/ParMatrix.h"
#include "operators/ParOperatorIdentity.h"
#include "utils/Factory.h"

namespace quarn {
namespace {

// This is the communicator value that every vector built here carries, and a factory-made identity
// reports the same value.
constexpr int kWorld = 0x44000000;

template <class V>
V val(double re) {
  // val builds V from a real part only, through V's one-argument constructor.
  return V(static_cast<RealType<V>>(re));
}

template <class V>
ParMatrixT<V, long, int> vectorOf(const std::vector<double>& values, const Device& device) {
  // vectorOf fills an n x 1 host block, moves it to device and installs it as the vector's only
  // local block.
  MatrixT<V, int> host;
  host.create(static_cast<int>(values.size()), 1, Device(0, 0));
  for (std::size_t k = 0; k < values.size(); ++k) host.getData()[k] = val<V>(values[k]);
  ParMatrixT<V, long, int> v(static_cast<long>(values.size()), device, kWorld);
  v.setLocalMatrix({host.toDevice(device)});
  return v;
}

template <class V>
std::vector<V> valuesOf(const ParMatrixT<V, long, int>& v) {
  // The block is copied to the host first, so vectors on any device can be compared as plain
  // values.
  const auto host = v.getLocalMatrix(-1).toDevice(Device(0, 0));
  return std::vector<V>(host.getData(), host.getData() + host.getSize());
}

template <class V>
std::vector<V> vals(const std::vector<double>& re) {
  std::vector<V> out;
  for (double r : re) out.push_back(val<V>(r));
  return out;
}

template <class V>
class IdentityTest : public testing::Test {};
using OperatorValues = testing::Types<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(IdentityTest, OperatorValues);

// Each of the three factories yields the identity class. The params verbose 1 and max_its 3 are
// not applied: verbose stays 0, max_its stays 2000 and name stays empty.
TYPED_TEST(IdentityTest, RegisteredUnderThreeNamesIgnoringParams) {
  using V = TypeParam;
  const json params = json::parse(R"({"verbose": 1, "max_its": 3})");
  const auto asPrecond = ParPreconditionerT<V, long, int>::getFactory().createRequired(
      {{"preconditioner_type", "PrecondIdentity"}, {"PrecondIdentity_params", params}});
  const auto asOperator = ParMatrixFreeT<V, long, int>::getFactory().createRequired(
      {{"matrix_type", "Identity"}, {"Identity_params", params}});
  const auto asSolver = ParSolverT<V, long, int>::getFactory().createRequired(
      {{"solver_type", "SolverPreOnly"}, {"SolverPreOnly_params", params}});
  using Identity = ParOperatorIdentityT<V, long, int>;
  // A null result from dynamic_cast would mean a factory made some other class.
  for (const Identity* identity : {dynamic_cast<const Identity*>(asPrecond.get()),
                                   dynamic_cast<const Identity*>(asOperator.get()),
                                   dynamic_cast<const Identity*>(asSolver.get())}) {
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->verbose, 0);
    EXPECT_EQ(identity->max_its, 2000);
    EXPECT_EQ(identity->name, "");
  }
  // As a matrix-free operator the identity is 0 x 0 and sits on the host.
  EXPECT_EQ(asOperator->getRows(), 0);
  EXPECT_EQ(asOperator->getCols(), 0);
  EXPECT_EQ(asOperator->getComm(), kWorld);
  EXPECT_EQ(asOperator->getDevice(), Device(0, 0));
}

// precondition copies b into x. An empty x takes b's rows, device and communicator, while a
// fitting x keeps its storage.
TYPED_TEST(IdentityTest, PreconditionCopiesBOnItsDevice) {
  using V = TypeParam;
  using Vec = ParMatrixT<V, long, int>;
  ParOperatorIdentityT<V, long, int> identity;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec b = vectorOf<V>({1, 2, 3}, device);
    Vec x;
    identity.precondition(b, x);
    EXPECT_EQ(x.getRows(), 3);
    EXPECT_EQ(x.getDevice(), device);
    EXPECT_EQ(x.getComm(), kWorld);
    EXPECT_TRUE(valuesOf(x) == vals<V>({1, 2, 3}));
    const auto* storage = x.getLocalMatrix(-1).getData();
    identity.precondition(vectorOf<V>({4, 5, 6}, device), x);  // fitting x is reused
    EXPECT_EQ(x.getLocalMatrix(-1).getData(), storage);
    EXPECT_TRUE(valuesOf(x) == vals<V>({4, 5, 6}));
  }
}

// y starts as NaN, so any read of y when beta is 0 would show in the result. Traced: 2 * {1, 2} +
// 0 = {2, 4}, then -1 * {1, 2} + 3 * {2, 4} = {5, 10}.
TYPED_TEST(IdentityTest, AAxpbyIsAlphaXPlusBetaY) {
  using V = TypeParam;
  using Vec = ParMatrixT<V, long, int>;
  ParOperatorIdentityT<V, long, int> identity;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec x = vectorOf<V>({1, 2}, device);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Vec y = vectorOf<V>({nan, nan}, device);
    identity.matVec(x, y, nullptr);
    EXPECT_TRUE(valuesOf(y) == vals<V>({1, 2}));
    y = vectorOf<V>({nan, nan}, device);
    identity.aAxpby(val<V>(2), x, val<V>(0), y, nullptr);  // beta 0: y not read
    EXPECT_TRUE(valuesOf(y) == vals<V>({2, 4}));
    identity.aAxpby(val<V>(-1), x, val<V>(3), y, nullptr);
    EXPECT_TRUE(valuesOf(y) == vals<V>({5, 10}));
    Vec empty;
    // An empty y still receives x's values when beta is 0.
    identity.aAxpby(val<V>(1), x, val<V>(0), empty, nullptr);
    EXPECT_TRUE(valuesOf(empty) == vals<V>({1, 2}));
    // residual through the identity is |b - x|.
    const Vec b = vectorOf<V>({4, 6}, device);
    // b - x = {3, 4}, whose length is 5.
    EXPECT_EQ(Vec::residual(identity, x, b), RealType<V>(5));
  }
}

// A preconditioner that doubles.
template <class V>
class Doubling : public ParPreconditionerT<V, long, int> {
 public:
  // setup ignores the operator, and precondition returns x = 2 b.
  void setup(const typename ParPreconditionerT<V, long, int>::Operator&) override {}
  void precondition(const ParMatrixT<V, long, int>& b, ParMatrixT<V, long, int>& x) override {
    b.deepCopy(x);
    ParMatrixT<V, long, int>::scale(val<V>(2), x);
  }
};

// The preconditioned solve applies P once: {1, 3} becomes {2, 6}. iter and relres keep the 7 and
// 0.25 passed in.
TYPED_TEST(IdentityTest, SolverPreOnlyAppliesThePreconditionerOnce) {
  using V = TypeParam;
  using Vec = ParMatrixT<V, long, int>;
  auto solver = ParSolverT<V, long, int>::getFactory().createRequired({{"solver_type", "SolverPreOnly"}});
  ParOperatorIdentityT<V, long, int> A;
  const Vec b = vectorOf<V>({1, 3}, Device(0, 0));
  Vec x;
  int iter = 7;
  double relres = 0.25;
  Doubling<V> P;
  solver->solve(P, A, b, x, iter, relres);
  EXPECT_TRUE(valuesOf(x) == vals<V>({2, 6}));
  EXPECT_EQ(iter, 7);
  EXPECT_EQ(relres, 0.25);

  // The solve without a preconditioner creates a PrecondIdentity through the factory. Counting
  // that log line over two solves checks it is created once and reused, and x equals b each time.
  test::LogCapture log;
  for (int k = 0; k < 2; ++k) {
    solver->solve(A, b, x, iter, relres);
    EXPECT_TRUE(valuesOf(x) == vals<V>({1, 3}));
  }
  int creations = 0;
  for (const auto& line : log.lines()) {
    if (line.text.find("ParPreconditionerT::createInstance: name PrecondIdentity") != std::string::npos) ++creations;
  }
  EXPECT_EQ(creations, 1);
  EXPECT_EQ(iter, 7);
}

}  // namespace
}  // namespace quarn
