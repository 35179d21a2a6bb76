// A Krylov solve never reports a relres that its x contradicts. The recurrence
// residuals of CG and BiCGSTAB and the rotation estimate of flexible GMRES part
// from b - A x near the rounding floor and on systems without a solution; each
// claim of convergence is checked against b - A x, and the reported relres is
// the true ratio wherever the estimate would hide it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;

// 4 I minus the couplings of a 3 x 3 grid numbered by rows, with row 4 zeroed:
// A x = 1 has no solution, and no x brings ||1 - A x|| / ||1|| below 1/3.
std::vector<double> zeroRowGrid() {
  const int n = 9;
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 4;
    for (int j : {i - 1, i + 1, i - 3, i + 3}) {
      if (j < 0 || j >= n) continue;
      if (std::abs(j - i) == 1 && std::min(i, j) % 3 == 2) continue;  // no coupling across grid rows
      a[i * n + j] = -1;
    }
  }
  std::fill(a.begin() + 4 * n, a.begin() + 5 * n, 0.0);
  return a;
}

// tridiag(-1, 2, -1) of size n, with 1 in both corners for the Neumann matrix
// (singular: the constants are its null space).
std::vector<double> laplace(int n, bool neumann) {
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 2;
    if (i > 0) a[i * n + i - 1] = -1;
    if (i + 1 < n) a[i * n + i + 1] = -1;
  }
  if (neumann) a[0] = a[n * n - 1] = 1;
  return a;
}

// S L S with S = diag(10^(3 i / (n - 1))): condition near 1e9, far beyond what
// a tolerance of 1e-15 allows in double.
std::vector<double> scaledLaplace(int n) {
  std::vector<double> a = laplace(n, false);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i * n + j] *= std::pow(10.0, 3.0 * (i + j) / (n - 1));
  return a;
}

class SolverTrueResidual : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverTrueResidual);

TEST_P(SolverTrueResidual, RelresIsNeverContradictedByX) {
  using V = double;
  struct System {
    const char* what;
    std::vector<double> a, b;
    double rtol;
    bool reachable;  // some x meets rtol in double
    int itersAtMost;
  };
  std::vector<double> e1(16, 0.0);
  e1[0] = 1;
  const System systems[] = {
      {"zero row, no solution", zeroRowGrid(), std::vector<double>(9, 1.0), 1e-8, false, 300},
      {"Neumann, b outside the range", laplace(16, true), e1, 1e-8, false, 300},
      // A b = 0: every method breaks down in its first step, and a cycle that
      // changed nothing is not repeated.
      {"Neumann, b in the null space", laplace(16, true), std::vector<double>(16, 1.0), 1e-8, false, 2},
      {"rtol below the rounding floor", scaledLaplace(16), std::vector<double>(16, 1.0), 1e-15, false, 300},
      {"converges truly", laplace(16, false), std::vector<double>(16, 1.0), 1e-8, true, 16},
  };
  for (const char* solver : {"SolverPCG", "SolverBiCGSTAB", "SolverFLGMRES_R"}) {
    for (const System& sys : systems) {
      SCOPED_TRACE(std::string(solver) + ": " + sys.what);
      const int n = static_cast<int>(sys.b.size());
      Mat<V> A = fromDense<V>(n, sys.a, device());
      Vec<V> b = vecOf<V>(sys.b, device());
      Vec<V> x = vecOf<V>(std::vector<double>(n, 0.0), device());
      auto s = makeSolver<V>(solver, {{"rtol", sys.rtol}, {"max_its", 300}});
      int iters = 0;
      double relres = -1;
      testing::internal::CaptureStdout();  // breakdown messages
      s->solve(A, b, x, iters, relres);
      testing::internal::GetCapturedStdout();
      const double truth = trueRelres(A, b, x);
      EXPECT_LE(iters, sys.itersAtMost);
      if (sys.reachable) {
        EXPECT_LE(relres, sys.rtol);
        EXPECT_LE(truth, sys.rtol * (1 + 1e-12));
      } else {
        // The row tests what it names: no x of this solve met rtol ...
        EXPECT_GT(truth, sys.rtol);
        // ... and the report does not claim it did.
        EXPECT_GT(relres, sys.rtol) << "iterations " << iters << ", true relres " << truth;
      }
      // Where the true ratio is above the tolerance, relres is within a factor
      // ten of it (a NaN would fail here).
      if (truth > sys.rtol) EXPECT_GE(relres, truth / 10) << "true relres " << truth;
    }
  }
}

// An estimate that parts from b - A x is said once per solve, however often
// the solve restarts from the true residual, and the solve then spends its
// budget instead of stopping on the estimate.
TEST_P(SolverTrueResidual, PartedEstimateIsReportedOnce) {
  using V = double;
  const int n = 16;
  Mat<V> A = fromDense<V>(n, scaledLaplace(n), device());
  Vec<V> b = vecOf<V>(std::vector<double>(n, 1.0), device());
  for (const char* solver : {"SolverPCG", "SolverBiCGSTAB", "SolverFLGMRES_R"}) {
    SCOPED_TRACE(solver);
    Vec<V> x = vecOf<V>(std::vector<double>(n, 0.0), device());
    auto s = makeSolver<V>(solver, {{"rtol", 1e-15}, {"max_its", 300}});
    int iters = 0;
    double relres = -1;
    LogCapture log;
    s->solve(A, b, x, iters, relres);
    int parted = 0;
    for (const auto& l : log.lines()) {
      if (l.text.find("but ||b - A x|| is") != std::string::npos) {
        ++parted;
        EXPECT_NE(l.text.find("the solve goes on from the true residual"), std::string::npos) << l.text;
      }
    }
    EXPECT_EQ(parted, 1);
    EXPECT_EQ(iters, 300);
  }
}

}  // namespace
}  // namespace quarn
