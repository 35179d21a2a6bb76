// A right-hand side whose residual lies far from 1 is solved through a copy
// scaled by a power of two. Only the range changes: where the plain solve is
// representable too, the scaled one takes the same steps and stops; absolute
// tests and bounds keep their units; relres is that of the x returned.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/SolverBiCGSTAB.h"
#include "solver/SolverFLGMRES_R.h"
#include "solver/SolverMINRES.h"
#include "solver/SolverPCG.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

// A solver that takes the scaled path, with the exponent it would choose for
// a far-out residual, whatever the residual (forced), or as the solver does.
template <class S, class V>
struct Forced : S {
  using Solver = S;
  bool forced = false;
  int scaleExponent(RealType<V> rnorm) const override {
    return forced ? std::ilogb(rnorm) : S::scaleExponent(rnorm);
  }
};

// Solves A x = b from x0 with the solver S (created from params), through
// the scaled path where forced, as S chooses where not.
struct Outcome {
  int iters = -1;
  double relres = 0;
  std::vector<double> x;
  int stallLines = 0;
};

template <class S, class V>
Outcome solveWith(const json &params, bool forced, Mat<V> &A, Precond<V> &P, const Vec<V> &b, const Vec<V> &x0) {
  Forced<S, V> s;
  s.create(params);
  s.forced = forced;
  Vec<V> x(x0.getRows(), 1, x0.getDevice(), x0.getComm());
  x0.deepCopy(x);
  Outcome o;
  LogCapture log;
  testing::internal::CaptureStdout();
  s.solve(P, A, b, x, o.iters, o.relres);
  testing::internal::GetCapturedStdout();
  for (const V &v : valuesOf(x)) o.x.push_back(static_cast<double>(v));
  for (const auto &l : log.lines()) o.stallLines += l.text.find(" stalls at ") != std::string::npos;
  return o;
}

template <class P>
class ScaledRightHandSide : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double>;
TYPED_TEST_SUITE(ScaledRightHandSide, Values, DeviceTypeNames);

// Every solver, with a tolerance it reaches and one below its floor (stall
// lines and failed claims included), for a small and a large b, solved plain
// and through a scaled copy: the same iterations, the same x, the same relres.
TYPED_TEST(ScaledRightHandSide, ForcedScalingTakesThePlainSteps) {
  using V = typename TypeParam::Value;
  const Device &d = this->device();
  Mat<V> A = poisson2d<V>(12, d);
  Vec<V> inverseDiagonal = A.getDiag(0);
  Vec<V>::reciprocal(V(1), inverseDiagonal);
  FunctionPrecond<V> P(jacobi<V>(inverseDiagonal));
  const Vec<V> x0 = vecOf<V>(std::vector<double>(144, 0.0), d);
  const double reached = std::is_same_v<V, float> ? 1e-4 : 1e-10;
  const double belowFloor = std::is_same_v<V, float> ? 1e-9 : 1e-17;
  for (double size : {1e-3, 1e3}) {
    std::vector<double> bv(144);
    for (int i = 0; i < 144; ++i) bv[i] = size * (1 + i % 7);
    const Vec<V> b = vecOf<V>(bv, d);
    for (double rtol : {reached, belowFloor}) {
      const json params = {{"rtol", rtol}, {"max_its", 400}};
      // MINRES's test is absolute.
      const json standard = {{"rtol", rtol * size}, {"max_its", 400}, {"algo", "standard"}};
      const json qlp = {{"rtol", rtol * size}, {"max_its", 400}, {"algo", "qlp"}};
      auto check = [&](const char *name, auto solve) {
        SCOPED_TRACE(std::string(name) + " b of size " + std::to_string(size) + ", rtol " + std::to_string(rtol));
        const Outcome plain = solve(false);
        const Outcome scaled = solve(true);
        EXPECT_GT(plain.iters, 0);
        EXPECT_EQ(scaled.iters, plain.iters);
        EXPECT_EQ(scaled.x, plain.x);
        EXPECT_EQ(scaled.stallLines, plain.stallLines);
        EXPECT_NEAR(scaled.relres, plain.relres, 1e-6 * plain.relres);
      };
      check("PCG", [&](bool f) { return solveWith<SolverPCG_T<V, long, int>, V>(params, f, A, P, b, x0); });
      check("BiCGSTAB", [&](bool f) { return solveWith<SolverBiCGSTAB_T<V, long, int>, V>(params, f, A, P, b, x0); });
      check("FLGMRES", [&](bool f) { return solveWith<SolverFLGMRES_R_T<V, long, int>, V>(params, f, A, P, b, x0); });
      check("MINRES", [&](bool f) { return solveWith<SolverMINRES_T<V, long, int>, V>(standard, f, A, P, b, x0); });
      check("MINRES-QLP", [&](bool f) { return solveWith<SolverMINRES_T<V, long, int>, V>(qlp, f, A, P, b, x0); });
    }
  }
}

// The five solvers a test of this file runs, each through its class.
template <class V, class F>
void forEachSolver(F&& f) {
  f("PCG", Forced<SolverPCG_T<V, long, int>, V>{}, json::object());
  f("BiCGSTAB", Forced<SolverBiCGSTAB_T<V, long, int>, V>{}, json::object());
  f("FLGMRES", Forced<SolverFLGMRES_R_T<V, long, int>, V>{}, json::object());
  f("MINRES", Forced<SolverMINRES_T<V, long, int>, V>{}, json{{"algo", "standard"}});
  f("MINRES-QLP", Forced<SolverMINRES_T<V, long, int>, V>{}, json{{"algo", "qlp"}});
}

// b = s u for a unit u, once for s just inside the range solved as it is and
// once for 2^k s just outside it: the same iterations and lines, and x times
// 2^k. MINRES's absolute test scales with b (rtol s); "qlp" also takes rtol
// as a relative factor, which must not scale, and bounds ||A|| ||x|| / ||b||,
// which has no units.
TYPED_TEST(ScaledRightHandSide, CrossingTheRangeChangesOnlyTheScale) {
  using V = typename TypeParam::Value;
  const Device& d = this->device();
  Mat<V> A = poisson2d<V>(12, d);
  FunctionPrecond<V> P(jacobi<V>(constant<V>(144, V(1), d)));
  std::vector<double> u(144);
  double unorm = 0;
  for (int i = 0; i < 144; ++i) unorm += (u[i] = 1 + i % 7) * u[i];
  for (double& v : u) v /= std::sqrt(unorm);
  struct Pair {
    double s;
    int k;
  };
  const std::vector<Pair> pairs = std::is_same_v<V, float> ? std::vector<Pair>{{6e9, 1}, {2e-9, -3}}
                                                            : std::vector<Pair>{{1e77, 2}, {4e-77, -2}};
  const double rtol = std::is_same_v<V, float> ? 1e-4 : 1e-8;
  for (const Pair& pair : pairs) {
    forEachSolver<V>([&](const char* name, auto solver, json params) {
      SCOPED_TRACE(std::string(name) + " s " + std::to_string(pair.s) + ", 2^" + std::to_string(pair.k));
      std::vector<Outcome> outcomes;
      for (double s : {pair.s, std::ldexp(pair.s, pair.k)}) {
        std::vector<double> bv = u;
        for (double& v : bv) v *= s;
        params["rtol"] = std::string(name) == "MINRES" ? rtol * s : rtol;
        using S = typename decltype(solver)::Solver;
        outcomes.push_back(
            solveWith<S, V>(params, false, A, P, vecOf<V>(bv, d), vecOf<V>(std::vector<double>(144, 0.0), d)));
      }
      EXPECT_EQ(outcomes[1].iters, outcomes[0].iters);
      EXPECT_EQ(outcomes[1].stallLines, outcomes[0].stallLines);
      std::vector<double> expected = outcomes[0].x;
      for (double& v : expected) v = std::ldexp(v, pair.k);
      EXPECT_EQ(outcomes[1].x, expected);
    });
  }
}

template <class P>
class ScaledRightHandSideDouble : public TypedDeviceTest<P> {};
using Doubles = OnParityDevices<double>;
TYPED_TEST_SUITE(ScaledRightHandSideDouble, Doubles, DeviceTypeNames);

// The iteration works on b - A x0, whatever the size of b, and relres is
// what the returned x gives (MINRES without a preconditioner: ||b - A x||):
// a start x0 = 1 for a tiny b (its copy once scaled x0 by 2^565 into NaN),
// a subnormal b whose x loses digits on the way back (relres once 6.6e-9
// where x gives 0.31), and [3] x = 5 * 2^-1074.
TYPED_TEST(ScaledRightHandSideDouble, RelresIsThatOfTheReturnedX) {
  using V = double;
  const Device& d = this->device();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> pattern(144), subnormal(144);
  for (int i = 0; i < 144; ++i) {
    pattern[i] = 1e-170 * (1 + i % 7);
    subnormal[i] = tiny * (1 + i % 7);
  }
  struct Case {
    const char* what;
    int n;
    std::vector<double> b, x0;
  };
  const Case cases[] = {
      {"tiny b, x0 = 1", 144, pattern, std::vector<double>(144, 1.0)},
      {"subnormal b", 144, subnormal, std::vector<double>(144, 0.0)},
      {"[3] x = 5 2^-1074", 1, {5 * tiny}, {0.0}},
  };
  for (const Case& c : cases) {
    Mat<V> A = c.n == 1 ? diagonal<V>({3.0}, d) : poisson2d<V>(12, d);
    FunctionPrecond<V> P(jacobi<V>(constant<V>(c.n, V(1), d)));
    const Vec<V> b = vecOf<V>(c.b, d);
    forEachSolver<V>([&](const char* name, auto solver, json params) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      using S = typename decltype(solver)::Solver;
      const Outcome o = solveWith<S, V>(params, false, A, P, b, vecOf<V>(c.x0, d));
      const Vec<V> x = vecOf<V>(o.x, d);
      ASSERT_TRUE(allFinite(x));
      const double truth = std::string(name).rfind("MINRES", 0) == 0
                               ? static_cast<double>(Vec<V>::residual(A, x, b))
                               : relativeResidual(A, x, b);
      EXPECT_EQ(o.relres, truth);
      // The copy of a subnormal b is the pattern of ordinary size, and the
      // same tolerance relative to it: the same steps (its tolerance once
      // underflowed to 0, and the solve ran to its floor).
      if (c.b == subnormal && std::string(name).rfind("MINRES", 0) != 0) {
        std::vector<double> ordinary = subnormal;
        for (double& v : ordinary) v = std::ldexp(v, 1074);
        const Outcome plain = solveWith<S, V>(params, false, A, P, vecOf<V>(ordinary, d), vecOf<V>(c.x0, d));
        EXPECT_EQ(o.iters, plain.iters);
      }
    });
  }
}

// Inside the range solved as it is, a b of small norm goes as one of norm 1:
// the breakdown tests of BiCGSTAB (||s|| against ||r0||) and of classic
// MINRES's start (r' z and ||z|| against ||r||) are relative. They were
// absolute: BiCGSTAB took its first half step as the solution below about
// 1e-60, and classic MINRES found an "indefinite operator" for ||b|| between
// about 1e-47 and 1e-23.
TYPED_TEST(ScaledRightHandSideDouble, SmallRightHandSidesGoAsOrdinaryOnes) {
  using V = double;
  const Device& d = this->device();
  Mat<V> A = poisson2d<V>(12, d);
  FunctionPrecond<V> P(jacobi<V>(constant<V>(144, V(1), d)));
  std::vector<double> pattern(144);
  for (int i = 0; i < 144; ++i) pattern[i] = 1 + i % 7;
  const Vec<V> x0 = vecOf<V>(std::vector<double>(144, 0.0), d);
  for (int k : {-100, -133, -216}) {
    std::vector<double> bv = pattern;
    for (double& v : bv) v = std::ldexp(v, k);
    SCOPED_TRACE("b of size 2^" + std::to_string(k));
    const json plain = {{"rtol", 1e-10}}, standard = {{"algo", "standard"}, {"rtol", std::ldexp(1e-10, k)}};
    const Outcome bicg = solveWith<SolverBiCGSTAB_T<V, long, int>, V>(plain, false, A, P, vecOf<V>(bv, d), x0);
    const Outcome bicg1 = solveWith<SolverBiCGSTAB_T<V, long, int>, V>(plain, false, A, P, vecOf<V>(pattern, d), x0);
    EXPECT_EQ(bicg.iters, bicg1.iters);
    EXPECT_EQ(bicg.relres, bicg1.relres);
    const Outcome minres = solveWith<SolverMINRES_T<V, long, int>, V>(standard, false, A, P, vecOf<V>(bv, d), x0);
    const Outcome minres1 = solveWith<SolverMINRES_T<V, long, int>, V>(
        {{"algo", "standard"}, {"rtol", 1e-10}}, false, A, P, vecOf<V>(pattern, d), x0);
    EXPECT_EQ(minres.iters, minres1.iters);
    EXPECT_EQ(minres.relres, std::ldexp(minres1.relres, k));
  }
}

}  // namespace
}  // namespace quarn
