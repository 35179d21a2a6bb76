// PCG and BiCGSTAB on the 2-D Poisson matrix times s, with b of size beta: the
// iteration is the one of the unscaled system, so the solve must go as that
// one does, also where the quotients of the solver's inner products have a
// squared modulus beyond the type (complex values) although the quotient
// itself is an ordinary number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

struct Outcome {
  int iters;
  double relres;
  double trueRelres;
  bool finite;
};

// Solves (s A) x = beta b0 for the Poisson matrix of a 12 x 12 grid, with b0
// complex where V is; no preconditioner.
template <class V>
Outcome solveScaled(const Device& device, const std::string& solver, double rtol, double s, double beta) {
  Mat<V> A = poisson2d<V>(12, device);
  Mat<V>::scale(A, val<V>(s));
  const int n = static_cast<int>(A.getRows());
  std::vector<V> bv;
  for (int i = 0; i < n; ++i) bv.push_back(val<V>(beta * (1.0 + 0.1 * i), IsComplex<V>::value ? beta * 0.5 : 0.0));
  Vec<V> b = vec<V>(bv, device);
  Vec<V> x = constant<V>(n, V(0), device);
  Outcome o{-1, -1, 0, false};
  makeSolver<V>(solver, {{"rtol", rtol}, {"max_its", 1000}})->solve(A, b, x, o.iters, o.relres);
  o.trueRelres = trueRelres<V>(A, b, x);
  o.finite = allFinite(x);
  return o;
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
  const Scale scales[] = {kFloat ? Scale{1e10, 1e4} : Scale{1e100, 1e50},
                          kFloat ? Scale{1e-4, 1e-10} : Scale{1e-100, 1e-50}};
  for (const char* solver : {"SolverPCG", "SolverBiCGSTAB"}) {
    const Outcome plain = solveScaled<V>(this->device(), solver, rtol, 1, 1);
    ASSERT_LE(plain.relres, rtol) << solver;
    for (const Scale& sc : scales) {
      SCOPED_TRACE(testing::Message() << solver << " s=" << sc.s << " beta=" << sc.beta);
      const Outcome o = solveScaled<V>(this->device(), solver, rtol, sc.s, sc.beta);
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

}  // namespace
}  // namespace quarn
