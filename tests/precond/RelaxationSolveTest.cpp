// The solver role of the three relaxations: iters at convergence, max_its + 1
// without, 1 when max_its < 1, and the matrix of setup whatever A is given.
// Also the use AMG makes of a smoother: set up once, smoothed many times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/PrecondTesting.h"
#include "utils/cuda_api.h"

namespace quarn {
namespace {

using namespace test;

class RelaxationSolve : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(RelaxationSolve);

// The three solvers, and the name their closing and non-finite lines give
// them when no display name is set: Jacobi's are those the user created them
// by, SOR's create names it "SOR".
struct Relaxation {
  const char* name;
  const char* says;
};
const Relaxation kSolvers[] = {
    {"SolverJacobi", "SolverJacobi"}, {"SolverJacobiLp", "SolverJacobiLp"}, {"SolverSOR", "SOR"}};

struct Outcome {
  int iters = -7;
  double relres = -7;
  std::vector<double> x;
};

// A solve of T x = (3, 2, 3) (solution (1, 1, 1)) from x = 0 with the given
// limit and tolerance, passing A as the matrix argument.
Outcome solveWith(const std::string& name, int max_its, double rtol, Csr<double>& A, const Device& device) {
  auto s = make<Solver<double>>(name);
  s->max_its = max_its;
  s->rtol = rtol;
  s->setup(tridiagonal<Csr<double>>(device));
  Outcome out;
  auto x = vec<double>({0, 0, 0}, device);
  s->solve(A, vec<double>({3, 2, 3}, device), x, out.iters, out.relres);
  out.x = valuesOf(x);
  return out;
}

TEST_P(RelaxationSolve, ItersAndRelres) {
  Csr<double> T = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  for (const Relaxation& r : kSolvers) {
    const std::string name = r.name;
    SCOPED_TRACE(name);
    // Convergence at sweep k: relres below rtol, and still above after k - 1
    // sweeps, where the limit gives iters = max_its + 1 = k.
    const Outcome done = solveWith(name, 2000, 1e-8, T, device());
    ASSERT_GT(done.iters, 1);
    ASSERT_LT(done.iters, 2000);
    EXPECT_LT(done.relres, 1e-8);
    EXPECT_NEAR(done.relres, relativeResidual(T, vec<double>(done.x, device()), b), 1e-14);
    const Outcome short_ = solveWith(name, done.iters - 1, 1e-8, T, device());
    EXPECT_EQ(short_.iters, done.iters);
    EXPECT_GE(short_.relres, 1e-8);
    // No sweep when max_its < 1: iters 1, relres of the initial guess.
    for (const int limit : {0, -3}) {
      const Outcome none = solveWith(name, limit, 1e-8, T, device());
      EXPECT_EQ(none.iters, 1);
      EXPECT_EQ(none.x, (std::vector<double>{0, 0, 0}));
      EXPECT_DOUBLE_EQ(none.relres, 1.0);
    }
    // Another A changes nothing: the solve sweeps and measures with setup's.
    Csr<double> other = diagonal<double>({1, 1, 1}, device());
    const Outcome ignored = solveWith(name, 2000, 1e-8, other, device());
    EXPECT_EQ(ignored.iters, done.iters);
    EXPECT_EQ(ignored.x, done.x);
  }
}

// Sweeps that run out above the tolerance end with one line that says so and
// names what x gives, a WARNING for the user's solve and INFO where a
// component runs it; a converged solve writes none. The x is the last sweep's.
// The line starts with the solver's name, its display name when one is set.
TEST_P(RelaxationSolve, EndAboveTheToleranceSaysSo) {
  Csr<double> T = tridiagonal<Csr<double>>(device());
  const auto b = vec<double>({3, 2, 3}, device());
  struct Case {
    int max_its;
    double rtol;
    bool component;
    const char* display;  // the name set on the object, if any
  };
  for (const Relaxation& r : kSolvers) {
    for (const Case c : {Case{2, 1e-8, false, nullptr}, Case{2, 1e-8, true, nullptr}, Case{1, 1e-8, false, nullptr},
                         Case{2000, 1e-8, false, nullptr}, Case{2, 1e-8, false, "Smoothing"}}) {
      SCOPED_TRACE(std::string(r.name) + " max_its " + std::to_string(c.max_its) + (c.component ? " component" : "") +
                   (c.display != nullptr ? " named" : ""));
      auto s = make<Solver<double>>(r.name);
      if (c.display != nullptr) s->name = c.display;
      s->max_its = c.max_its;
      s->rtol = c.rtol;
      s->runInComponent(c.component);
      s->setup(T);
      auto x = vec<double>({0, 0, 0}, device());
      int iters = 0;
      double relres = 0;
      LogCapture log;
      s->solve(T, b, x, iters, relres);
      EXPECT_NEAR(relres, relativeResidual(T, x, b), 1e-14);
      std::vector<test::LogCapture::Line> ends;
      for (const auto& l : log.lines()) {
        if (l.text.find(" ends after ") != std::string::npos) ends.push_back(l);
      }
      if (relres < c.rtol) {
        EXPECT_TRUE(ends.empty());
        continue;
      }
      ASSERT_EQ(ends.size(), 1u);
      const std::string sweeps = std::to_string(c.max_its) + (c.max_its == 1 ? " sweep " : " sweeps ");
      std::ostringstream want;
      want << (c.display != nullptr ? c.display : r.says) << " ends after " << sweeps << "above the tolerance "
           << c.rtol * std::sqrt(22.0) << ": returns the x of sweep " << c.max_its
           << ", ||b - A x|| = " << relres * std::sqrt(22.0);
      EXPECT_EQ(ends[0].text.rfind(want.str(), 0), 0u) << ends[0].text;
      EXPECT_EQ(ends[0].severity, c.component ? google::GLOG_INFO : google::GLOG_WARNING);
    }
  }
}

// SOR on an indefinite matrix (2-D Poisson 32 x 32 minus 0.7 I) diverges:
// its 300 sweeps end far above the tolerance, and the solve says so (it once
// returned relres 1e49 without a word).
TEST_P(RelaxationSolve, DivergingSweepsSaySo) {
  Csr<double> P = poisson2d<double>(32, device());
  Csr<double> A;
  Csr<double>::matadd(1.0, P, -0.7, diagonal<double>(std::vector<double>(1024, 1.0), device()), A);
  std::vector<double> bv(1024);
  for (int i = 0; i < 1024; ++i) bv[i] = std::sin(1.0 + 7.0 * i);
  const auto b = vec<double>(bv, device());
  auto s = make<Solver<double>>("SolverSOR", {{"max_its", 300}});
  s->setup(A);
  Vec<double> x;
  int iters = 0;
  double relres = 0;
  LogCapture log;
  s->solve(A, b, x, iters, relres);
  EXPECT_EQ(iters, 301);
  EXPECT_GT(relres, 1e10);
  EXPECT_TRUE(std::isfinite(relres));
  int warnings = 0;
  for (const auto& l : log.lines()) {
    warnings += l.severity == google::GLOG_WARNING &&
                l.text.rfind("SOR ends after 300 sweeps above the tolerance ", 0) == 0 &&
                l.text.find(": returns the x of sweep 300, ||b - A x|| = ") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1);
}

// b = 0 is solved by x = 0 without a sweep, whatever x was.
TEST_P(RelaxationSolve, ZeroRightHandSide) {
  Csr<double> T = tridiagonal<Csr<double>>(device());
  for (const Relaxation& r : kSolvers) {
    SCOPED_TRACE(r.name);
    auto s = make<Solver<double>>(r.name);
    s->max_its = 5;
    s->setup(T);
    auto x = vec<double>({1, -2, 3}, device());
    int iters = -7;
    double relres = -7;
    s->solve(T, vec<double>({0, 0, 0}, device()), x, iters, relres);
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(relres, 0.0);
    EXPECT_EQ(valuesOf(x), (std::vector<double>{0, 0, 0}));
  }
}

// A b that is not finite: the residual norm is not finite before any sweep,
// and the solve stops there with one line naming the solver, x as it was and
// relres NaN.
TEST_P(RelaxationSolve, NonFiniteRightHandSideStopsAtOnce) {
  Csr<double> T = tridiagonal<Csr<double>>(device());
  const double kInf = std::numeric_limits<double>::infinity();
  for (const Relaxation& r : kSolvers) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
      SCOPED_TRACE(std::string(r.name) + " " + std::to_string(bad));
      auto s = make<Solver<double>>(r.name);
      s->setup(T);
      auto x = vec<double>({1, 0, 1}, device());
      int iters = -7;
      double relres = 0;
      LogCapture log;
      s->solve(T, vec<double>({3, bad, 3}, device()), x, iters, relres);
      int stops = 0;
      for (const auto& l : log.lines()) {
        if (l.text.rfind(std::string(r.says) + " iteration 0 gives the residual ", 0) == 0 &&
            l.text.find(", solve stops") != std::string::npos) {
          ++stops;
        }
      }
      EXPECT_EQ(stops, 1);
      EXPECT_EQ(iters, 0);
      EXPECT_TRUE(std::isnan(relres));
      EXPECT_EQ(valuesOf(x), (std::vector<double>{1, 0, 1}));
    }
  }
}

// AMG's use: one setup on a 2-D Poisson matrix of 8^2 rows, then many smooth
// calls; each call lowers the residual, and after the first no call allocates
// a vector on the GPU.
TEST_P(RelaxationSolve, ManySmoothCallsAfterOneSetup) {
  Csr<double> A = poisson2d<double>(8, device());
  const auto b = vec<double>(std::vector<double>(64, 1.0), device());
  for (const char* name : {"SmootherJacobi", "SmootherJacobiLp", "SmootherSOR"}) {
    SCOPED_TRACE(name);
    auto s = make<Smoother<double>>(name, {{"nsweeps", 2}});
    s->setup(A);
    auto x = vec<double>(std::vector<double>(64, 0.0), device());
    s->smooth(b, x);
    double previous = relativeResidual(A, x, b);
    for (int k = 0; k < 30; ++k) {
#if defined(QUARN_GPU_SIM)
      gpusim::resetCounters();
#endif
      s->smooth(b, x);
#if defined(QUARN_GPU_SIM)
      // A Jacobi sweep takes the residual's norm, whose reduction borrows one
      // scratch block; a vector per sweep would double the count. SOR takes none.
      EXPECT_LE(gpusim::counters().allocations, 2) << "call " << k;
#endif
      const double now = relativeResidual(A, x, b);
      EXPECT_LT(now, previous) << "call " << k;
      previous = now;
    }
  }
}

}  // namespace
}  // namespace quarn
