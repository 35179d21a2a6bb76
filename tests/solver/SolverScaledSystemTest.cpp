// The Krylov solvers on the 2-D Poisson matrix times s, with b of size beta:
// the iteration is the one of the unscaled system, so the solve must go as
// that one does, also where the quotients of the solver's inner products have
// a squared modulus beyond the type (complex values), or a numerator whose
// product with the divisor's conjugate is, or the plane rotations of GMRES and
// MINRES square entries beyond it, although the quotient or the rotation
// itself is an ordinary number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;

template <class P>
class SolverScaledSystem : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SolverScaledSystem, Values, DeviceTypeNames);

using Outcome = SolveOutcome;

// Solves A x = b from x = 0 with no preconditioner, at most 1000 iterations.
template <class V>
Outcome solveFromZero(Mat<V>& A, const std::vector<V>& bv, const Device& device, const std::string& solver,
                      nlohmann::json params) {
  Vec<V> b = vec<V>(bv, device);
  Vec<V> x = constant<V>(static_cast<int>(A.getRows()), V(0), device);
  Outcome o{-1, -1, 0, false};
  params["max_its"] = 1000;
  makeSolver<V>(solver, params)->solve(A, b, x, o.iters, o.relres);
  o.trueRelres = trueRelres<V>(A, b, x);
  o.finite = allFinite(x);
  return o;
}

// Solves (s A) x = beta b0 for the Poisson matrix of a 12 x 12 grid, with b0
// complex where V is.
template <class V>
Outcome solveScaled(const Device& device, const std::string& solver, const nlohmann::json& params, double s,
                    double beta) {
  Mat<V> A = poisson2d<V>(12, device);
  Mat<V>::scale(A, val<V>(s));
  std::vector<V> bv;
  for (int i = 0; i < static_cast<int>(A.getRows()); ++i) {
    bv.push_back(val<V>(beta * (1.0 + 0.1 * i), IsComplex<V>::value ? beta * 0.5 : 0.0));
  }
  return solveFromZero(A, bv, device, solver, params);
}

TYPED_TEST(SolverScaledSystem, GoesAsTheUnscaledSystem) {
  using V = typename TypeParam::Value;
  constexpr bool kFloat = std::is_same_v<RealType<V>, float>;
  const double rtol = kFloat ? 1e-5 : 1e-10, bound = kFloat ? 1e-3 : 1e-8;
  struct Scale {
    double s, beta;
  };
  // Products of entries of A x and x: |p' A p|^2 overflows (large s) or
  // underflows (small s) in the type.
  const Scale quotients[] = {kFloat ? Scale{1e10, 1e4} : Scale{1e100, 1e50},
                             kFloat ? Scale{1e-4, 1e-10} : Scale{1e-100, 1e-50}};
  // Entries of A whose squares overflow (large s) or underflow (small s): the
  // rotations of GMRES and MINRES.
  const Scale rotations[] = {kFloat ? Scale{1e20, 1} : Scale{1e160, 1},
                             kFloat ? Scale{1e-20, 1e-22} : Scale{1e-160, 1e-170}};
  struct Case {
    const char* solver;
    nlohmann::json params;
    bool rotations;  // besides the quotient scales, the rotation scales
  };
  std::vector<Case> cases = {{"SolverPCG", {}, false}, {"SolverBiCGSTAB", {}, false}, {"SolverFLGMRES_R", {}, true}};
  // MINRES has its own test below: on these systems the classic Lanczos
  // inner product r' z overflows with the rotation (large s) and its
  // breakdown threshold eps^3 on r' z is absolute (small s), and "qlp" takes
  // its absolute "rtol" as a relative factor too, so b's size moves its stop.
  for (Case& c : cases) {
    c.params["rtol"] = rtol;
    const Outcome plain = solveScaled<V>(this->device(), c.solver, c.params, 1, 1);
    ASSERT_LE(plain.relres, rtol) << c.solver << c.params.dump();
    std::vector<Scale> scales(std::begin(quotients), std::end(quotients));
    if (c.rotations) scales.insert(scales.end(), std::begin(rotations), std::end(rotations));
    for (const Scale& sc : scales) {
      SCOPED_TRACE(testing::Message() << c.solver << c.params.dump() << " s=" << sc.s << " beta=" << sc.beta);
      const Outcome o = solveScaled<V>(this->device(), c.solver, c.params, sc.s, sc.beta);
      EXPECT_TRUE(o.finite);
      EXPECT_LE(o.relres, rtol) << "after " << o.iters << " iterations";
      EXPECT_LE(o.trueRelres, bound);
      // Scaling by s and beta is not exact, so rounding may move the last
      // iterations a little.
      EXPECT_LE(std::abs(o.iters - plain.iters), std::max(2, plain.iters / 10))
          << o.iters << " against " << plain.iters << " unscaled";
    }
  }
}

// The Poisson matrix of a 20 x 20 grid with b = beta (1, plus 0.5 i on every
// third row where V is complex), beta large but well inside the range the
// solvers take as it is: the inner products are ordinary numbers, but the
// numerators of their quotients times the divisors' conjugates are beyond the
// type (6.5e19 / 1.45e19 in float, for one). The solves go as for beta = 1.
TYPED_TEST(SolverScaledSystem, LargeResidualsGoAsOrdinaryOnes) {
  using V = typename TypeParam::Value;
  constexpr bool kFloat = std::is_same_v<RealType<V>, float>;
  const double rtol = 1e-5;
  struct Case {
    const char* solver;
    double beta;
  };
  const std::vector<Case> cases =
      kFloat ? std::vector<Case>{{"SolverPCG", 2e8}, {"SolverBiCGSTAB", 4e8}}
             : std::vector<Case>{{"SolverPCG", 5e75}, {"SolverPCG", 7e75}, {"SolverBiCGSTAB", 7e75},
                                 {"SolverBiCGSTAB", 9e75}};
  const auto solve = [&](const char* solver, double beta) {
    Mat<V> A = poisson2d<V>(20, this->device());
    std::vector<V> bv;
    for (int i = 0; i < static_cast<int>(A.getRows()); ++i) {
      bv.push_back(val<V>(beta, IsComplex<V>::value && i % 3 == 0 ? 0.5 * beta : 0.0));
    }
    return solveFromZero(A, bv, this->device(), solver, {{"rtol", rtol}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.solver << " beta=" << c.beta);
    const Outcome plain = solve(c.solver, 1), o = solve(c.solver, c.beta);
    ASSERT_LE(plain.relres, rtol);
    EXPECT_TRUE(o.finite);
    EXPECT_LE(o.relres, rtol) << "after " << o.iters << " iterations";
    EXPECT_LE(o.trueRelres, 10 * rtol);
    // beta is not a power of two, so rounding moves the last iterations (of
    // float BiCGSTAB by up to three, as in real float).
    EXPECT_LE(std::abs(o.iters - plain.iters), std::max(3, plain.iters / 5))
        << o.iters << " against " << plain.iters << " for beta = 1";
  }
}

template <class P>
class MinresRotations : public TypedDeviceTest<P> {};
using RealValues = OnParityDevices<float, double>;
TYPED_TEST_SUITE(MinresRotations, RealValues, DeviceTypeNames);

// s diag(1 + delta i): the Lanczos vectors stay small (r' z about (s
// delta)^2), but the rotation's rho0 is about s, whose square overflows for
// s = 1e20 in float and 1e160 in double. Both iterations go as for s = 1
// (with the same b, and the same "rtol").
TYPED_TEST(MinresRotations, LargeEntriesRotateAsOrdinaryOnes) {
  using V = typename TypeParam::Value;
  constexpr bool kFloat = std::is_same_v<V, float>;
  const double delta = kFloat ? 1e-3 : 1e-7, big = kFloat ? 1e20 : 1e160, rtol = kFloat ? 1e-5 : 1e-10;
  std::vector<double> bv;
  for (int i = 0; i < 50; ++i) bv.push_back(1.0 + 0.1 * i);
  const Vec<V> b = vecOf<V>(bv, this->device());
  for (const char* algo : {"standard", "qlp"}) {
    std::vector<int> iters;
    std::vector<double> relres;
    for (double s : {1.0, big}) {
      SCOPED_TRACE(testing::Message() << algo << " s=" << s);
      std::vector<double> d;
      for (int i = 0; i < 50; ++i) d.push_back(s * (1 + delta * i));
      Mat<V> A = diagonal<V>(d, this->device());
      Vec<V> x = constant<V>(50, V(0), this->device());
      int it = -1;
      double reported = -1;
      makeSolver<V>("SolverMINRES", {{"algo", algo}, {"rtol", rtol}})->solve(A, b, x, it, reported);
      EXPECT_TRUE(allFinite(x));
      iters.push_back(it);
      relres.push_back(trueRelres<V>(A, b, x));
    }
    SCOPED_TRACE(algo);
    EXPECT_LE(relres[0], 1e-3);
    EXPECT_NEAR(iters[1], iters[0], 1);
    EXPECT_LE(relres[1], 2 * relres[0]);
  }
}

}  // namespace
}  // namespace quarn
