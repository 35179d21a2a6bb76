// MINRES-QLP on b = s g for one fixed g and s from 1e-3 to 1e6: its running
// estimate of ||A|| (the "Anorm" column of its table) comes from the Lanczos
// matrix alone, so it is the same for every s and never above ||A||, and the
// relative test rtol (||A|| ||x|| + ||r0||) stops the solve at the same
// relative accuracy for every s: for a small b the absolute test ||r|| < rtol
// comes first. The bound on ||x|| has no units either: a large b in float
// (||x|| far above eps^-1/2) is solved as s = 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/DeviceFixture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
constexpr int kGrid = 20;         // the 5-point matrix of a 20 x 20 grid
constexpr double kNormOfA = 8.0;  // above ||A||_2 = 8 cos^2(pi / 42) = 7.96

// A fixed vector of entries in [-1, 1), the same on every platform.
std::vector<double> fixedRandom(int n) {
  std::vector<double> g(n);
  std::uint32_t state = 12345;
  for (double& v : g) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(state) / 2147483648.0 - 1.0;
  }
  return g;
}

// The "Anorm" column of the table that "monitor" prints, row by row.
std::vector<double> anormColumn(const std::string& out) {
  std::vector<double> column;
  std::istringstream lines(out);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.find("Anorm      Acond") != std::string::npos) {
      inTable = true;
      continue;
    }
    if (!inTable || line.empty()) continue;
    std::istringstream fields(line[0] == 'P' ? line.substr(1) : line);
    int row = 0, flag = 0;
    double rnorm = 0, arnorm = 0, compatible = 0, ls = 0, anorm = 0;
    if (fields >> row >> flag >> rnorm >> arnorm >> compatible >> ls >> anorm) column.push_back(anorm);
  }
  return column;
}

struct Run {
  int iters = 0;
  double bnorm = 0;
  double relres = 0;  // ||b - A x|| / ||b|| of the returned x
  std::vector<double> anorm;
};

template <class V>
Run solveScaled(Mat<V>& A, double s, double rtol, const Device& device) {
  Run run;
  std::vector<double> bv = fixedRandom(kGrid * kGrid);
  for (double& v : bv) {
    v *= s;
    run.bnorm += v * v;
  }
  run.bnorm = std::sqrt(run.bnorm);
  Vec<V> b = vecOf<V>(bv, device);
  Vec<V> x = constant<V>(kGrid * kGrid, V(0), device);
  auto solver = makeSolver<V>("SolverMINRES", {{"algo", "qlp"}, {"rtol", rtol}, {"monitor", 1}});
  double reported = 0;
  testing::internal::CaptureStdout();
  solver->solve(A, b, x, run.iters, reported);
  run.anorm = anormColumn(testing::internal::GetCapturedStdout());
  run.relres = trueRelres<V>(A, b, x);
  return run;
}

template <class P>
class MinResQlpScale : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double>;
TYPED_TEST_SUITE(MinResQlpScale, Values, DeviceTypeNames);

TYPED_TEST(MinResQlpScale, EstimateAndAccuracyDoNotDependOnTheSizeOfB) {
  using V = typename TypeParam::Value;
  constexpr bool isFloat = std::is_same_v<V, float>;
  Mat<V> A = poisson2d<V>(kGrid, this->device());
  enum class Stop { kRelative, kAbsolute };
  struct Row {
    double s;
    Stop stop;  // the test that ends the solve
  };
  // ||b|| is about 11 s and ||x|| about 9 s, above 2900 = eps^-1/2 in float
  // for the large s (where that bound once stopped the solve, as one on ||x||).
  const std::vector<Row> rows = {
      {1e-3, Stop::kAbsolute}, {1, Stop::kRelative}, {1e3, Stop::kRelative}, {1e6, Stop::kRelative}};
  const std::vector<double> rtols = isFloat ? std::vector<double>{1e-4} : std::vector<double>{1e-4, 1e-8};
  for (double rtol : rtols) {
    const Run unit = solveScaled<V>(A, 1.0, rtol, this->device());
    ASSERT_GT(unit.anorm.size(), 2u);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "rtol " << rtol << " s " << row.s);
      const Run run = solveScaled<V>(A, row.s, rtol, this->device());
      ASSERT_FALSE(run.anorm.empty());
      // The same estimate in every row both tables have, below ||A||.
      const std::size_t common = std::min(run.anorm.size(), unit.anorm.size());
      for (std::size_t k = 0; k < common; ++k) {
        if (std::fabs(run.anorm[k] - unit.anorm[k]) > 0.01 * unit.anorm[k] || run.anorm[k] > kNormOfA) {
          ADD_FAILURE() << "row " << k << ": Anorm " << run.anorm[k] << ", for s = 1 " << unit.anorm[k];
          break;
        }
      }
      if (row.stop == Stop::kAbsolute) EXPECT_LE(run.relres * run.bnorm, rtol);
      if (row.stop != Stop::kRelative) continue;
      // The iterations and the relative accuracy of s = 1.
      EXPECT_EQ(run.iters, unit.iters);
      EXPECT_NEAR(run.relres, unit.relres, 0.1 * unit.relres);
    }
  }
}

}  // namespace
}  // namespace quarn
