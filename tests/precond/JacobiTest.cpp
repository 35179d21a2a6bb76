// Jacobi and Lp-scaled Jacobi relaxation: sweeps by hand on cpu:0 and the
// simulated cuda:0, precondition's sweep limit, the weights, and the keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/ParSmootherJacobi.h"
#include "precond/PrecondTesting.h"

namespace quarn {
namespace {

using namespace test;

template <class V>
using Jacobi = ParSmootherJacobi_T<V, long, int>;
template <class V>
using JacobiLp = ParSmootherJacobiLp_T<V, long, int>;

template <class P>
class JacobiSweep : public TypedDeviceTest<P> {};
using AllValues = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(JacobiSweep, AllValues, DeviceTypeNames);

// r = b - A x = (-2, 4, 0), w = (1/4, 1, 1/4) (1 for the missing diagonal),
// x + 0.5 w r = (0.75, 3, 1).
TYPED_TEST(JacobiSweep, OneSweepByHand) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  auto s = make<Smoother<V>>("SmootherJacobi", {{"relax", 0.5}});
  s->setup(missingDiagonal<V>(device));
  auto x = vec<V>({1, 1, 1}, device);
  s->smooth(vec<V>({1, 2, 3}, device), x);
  expectValues(x, {0.75, 3, 1});
  const auto& jacobi = dynamic_cast<const Jacobi<V>&>(*s);
  EXPECT_NEAR(static_cast<double>(jacobi.last_residual), std::sqrt(20.0), 1e-5);
  expectValues(jacobi.weights, {0.25, 1, 0.25});
}

// Lp weights on T = tridiag(-1, 4, -1): a_ii / ||row i||_p^2.
TYPED_TEST(JacobiSweep, LpWeights) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  const auto weights = [&](const Csr<V>& A, const json& params) {
    auto s = make<Precond<V>>("PrecondJacobiLp", params);
    s->setup(A);
    return dynamic_cast<const JacobiLp<V>&>(*s).weights;
  };
  const Csr<V> T = tridiagonal<Csr<V>>(device);
  expectValues(weights(T, nullptr), {4.0 / 17, 4.0 / 18, 4.0 / 17});
  expectValues(weights(T, {{"order", 1}}), {4.0 / 25, 4.0 / 36, 4.0 / 25});
  expectValues(weights(T, {{"order", std::numeric_limits<double>::infinity()}}), {0.25, 0.25, 0.25});
  // A diagonal matrix gets Jacobi's weights 1 / a_ii for every order.
  const Csr<V> D = diagonal<V>(vals<V>({2, -4, 8}), device);
  expectValues(weights(D, {{"order", 3}}), {0.5, -0.25, 0.125});
  // No diagonal entry: weight 0, where Jacobi has 1.
  expectValues(weights(missingDiagonal<V>(device), nullptr), {4.0 / 17, 0, 4.0 / 17});
}

// A row without a diagonal entry keeps its x_i under Lp-Jacobi.
TYPED_TEST(JacobiSweep, LpLeavesARowWithoutDiagonal) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  auto s = make<Smoother<V>>("SmootherJacobiLp", {{"nsweeps", 3}});
  s->setup(missingDiagonal<V>(device));
  auto x = vec<V>({1, 7, 1}, device);
  s->smooth(vec<V>({1, 2, 3}, device), x);
  EXPECT_NEAR(re(valuesOf(x)[1]), 7.0, tolerance<V>());
}

template <class P>
class ComplexJacobiLp : public TypedDeviceTest<P> {};
using ComplexValues = OnParityDevices<Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(ComplexJacobiLp, ComplexValues, DeviceTypeNames);

// |a_ii| = 4: the weights a_ii / |a_ii|^2 = 1 / a_ii solve a diagonal system in
// one sweep (a_ii / |a_ii| would give 1 and diverge).
TYPED_TEST(ComplexJacobiLp, DiagonalMatrixConverges) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  const Csr<V> A = diagonal<V>({V(4, 0), V(-4, 0), V(4, 0)}, device);
  const Vec<V> b = vecOf<V>({V(4, 4), V(0, 8), V(-4, 0)}, device);
  auto s = make<Solver<V>>("SolverJacobiLp");
  s->setup(A);
  auto x = vec<V>({0, 0, 0}, device);
  dynamic_cast<Smoother<V>&>(*s).smooth(b, x);
  expectValuesOf(x, {V(1, 1), V(0, -2), V(-1, 0)});
  x.fill(V(9, -9));
  int iters = -1;
  double relres = -1;
  ParOperatorIdentityT<V, long, int> P;
  s->solve(P, P, b, x, iters, relres);
  EXPECT_EQ(iters, 1);
  EXPECT_LT(relres, 1e-6);
}

class JacobiPrecondition : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(JacobiPrecondition);

// On [[2, 1], [1, 2]] with b = (3, 3) the sweeps from 0 give 1.5, 0.75, 1.125,
// 0.9375 in both rows. Once max_iters sweeps have run, precondition returns b.
TEST_P(JacobiPrecondition, CallSequences) {
  struct Case {
    int nsweeps;
    bool initial_zero;
    int max_iters;
    double x0;
    std::vector<double> x;   // after each call
    std::vector<int> count;  // sweep_count after each call
  };
  const Case cases[] = {
      {1, true, 2, 0, {1.5, 1.5, 3, 3}, {1, 2, 2, 2}},
      {3, true, 2, 0, {1.125, 3, 3}, {3, 3, 3}},
      {2, false, 0, 0, {0.75, 0.9375}, {2, 4}},
      {1, false, -1, 0, {1.5, 0.75, 1.125}, {1, 2, 3}},
      {0, true, 0, 5, {0, 0}, {0, 0}},
      {0, false, 0, 5, {5, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nsweeps " << c.nsweeps << ", initial_zero " << c.initial_zero
                                    << ", max_iters " << c.max_iters);
    auto s = make<Precond<double>>(
        "PrecondJacobi", {{"nsweeps", c.nsweeps}, {"initial_zero", c.initial_zero}, {"max_iters", c.max_iters}});
    s->setup(twoByTwo<double>(device()));
    const auto b = vec<double>({3, 3}, device());
    auto x = vec<double>({c.x0, c.x0}, device());
    for (std::size_t k = 0; k < c.x.size(); ++k) {
      s->precondition(b, x);
      expectValues(x, {c.x[k], c.x[k]});
      EXPECT_EQ(dynamic_cast<const Jacobi<double>&>(*s).sweep_count, c.count[k]);
    }
  }
}

// The limit outlives a second setup; smooth and solve neither count nor stop.
TEST_P(JacobiPrecondition, LimitSurvivesSetup) {
  auto s = make<Smoother<double>>("SmootherJacobi", {{"max_iters", 1}});
  auto& jacobi = dynamic_cast<Jacobi<double>&>(*s);
  s->setup(twoByTwo<double>(device()));
  const auto b = vec<double>({3, 3}, device());
  auto x = vec<double>({0, 0}, device());
  jacobi.precondition(b, x);
  EXPECT_EQ(jacobi.sweep_count, 1);
  s->setup(diagonal<double>({4, 4}, device()));
  x.fill(0);
  s->smooth(b, x);
  expectValues(x, {0.75, 0.75});
  int iters = 0;
  double relres = 0;
  jacobi.solve(jacobi, jacobi.matrix, b, x, iters, relres);
  EXPECT_EQ(jacobi.sweep_count, 1);
  jacobi.precondition(b, x);
  expectValues(x, {3, 3});
}

TEST(JacobiCreate, Keys) {
  auto s = make<Smoother<double>>("SmootherJacobi", {{"relax", 2}, {"nsweeps", 2.9}, {"initial_zero", false},
                                                     {"max_iters", true}, {"verbose", 1}, {"rtol", 1}});
  const auto& j = dynamic_cast<const Jacobi<double>&>(*s);
  EXPECT_EQ(j.relax, 2.0);
  EXPECT_EQ(j.nsweeps, 2);
  EXPECT_FALSE(j.initial_zero);
  EXPECT_EQ(j.max_iters, 1);
  // The solver keys are not read.
  EXPECT_EQ(j.verbose, 0);
  EXPECT_EQ(j.rtol, 1e-8);
  EXPECT_EQ(j.max_its, 2000);
  EXPECT_EQ(j.name, "");
  const auto d = make<Solver<double>>("SolverJacobi");
  const auto& dj = dynamic_cast<const Jacobi<double>&>(*d);
  EXPECT_EQ(dj.relax, 1.0);
  EXPECT_EQ(dj.nsweeps, 1);
  EXPECT_TRUE(dj.initial_zero);
  EXPECT_EQ(dj.max_iters, 0);
  const auto lp = make<Solver<double>>("SolverJacobiLp", {{"order", 3}});
  EXPECT_EQ(dynamic_cast<const JacobiLp<double>&>(*lp).order, 3.0);
  EXPECT_EQ(dynamic_cast<const JacobiLp<double>&>(*make<Solver<double>>("SolverJacobiLp")).order, 2.0);
}

TEST(JacobiCreate, RefusesBadValues) {
  const auto expectInvalid = [](const std::string& name, const json& params, const std::string& words) {
    SCOPED_TRACE(name + " " + params.dump());
    try {
      make<Smoother<double>>(name, params);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
  };
  for (const double order : {0.0, -1.0, std::nan("")}) {
    expectInvalid("SmootherJacobiLp", {{"order", order}}, "\"order\"");
  }
  expectInvalid("SmootherJacobiLp", {{"order", -1}}, "-1");
  expectInvalid("SmootherJacobi", {{"nsweeps", 2147483648LL}}, "nsweeps");
  expectInvalid("SmootherJacobiLp", {{"max_iters", -2147483649LL}}, "max_iters");
  // Positive in double but 0 in float: the float row-norm kernel would stop.
  try {
    make<Smoother<float>>("SmootherJacobiLp", {{"order", 1e-50}});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("order"), std::string::npos);
  }
  EXPECT_NO_THROW(make<Smoother<double>>("SmootherJacobiLp", {{"order", 1e-50}}));
  // Wrong JSON types keep the JSON library's error.
  for (const json& params : {json{{"initial_zero", 1}}, json{{"relax", "x"}}, json{{"order", "2"}}}) {
    SCOPED_TRACE(params.dump());
    EXPECT_THROW(make<Smoother<double>>("SmootherJacobiLp", params), json::type_error);
  }
}

}  // namespace
}  // namespace quarn
