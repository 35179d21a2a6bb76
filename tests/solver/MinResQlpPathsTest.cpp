// MINRES-QLP driven through its context on small systems, one row per path:
// plain updates only, the switch to QLP updates in a chosen iteration, the
// solution norm bound, the negative-curvature stop, the inexact check and the
// indefinite-preconditioner exits with and without "strict". Each row checks
// the stop reason, the iterate (against a dense solve where the iteration
// converges) and the lines on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "solver/MinResImpl.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using Impl = MinResImpl<double, long, int>;
using Dense = std::vector<std::vector<double>>;

Dense diag(const std::vector<double>& d) {
  Dense a(d.size(), std::vector<double>(d.size(), 0.0));
  for (std::size_t i = 0; i < d.size(); ++i) a[i][i] = d[i];
  return a;
}

Dense tridiag(int n, double lower, double mid, double upper) {
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    a[i][i] = mid;
    if (i > 0) a[i][i - 1] = lower;
    if (i + 1 < n) a[i][i + 1] = upper;
  }
  return a;
}

// Gaussian elimination with partial pivoting.
std::vector<double> denseSolve(Dense a, std::vector<double> b) {
  const int n = static_cast<int>(b.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
    std::swap(a[k], a[p]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= a[i][j] * x[j];
    x[i] = s / a[i][i];
  }
  return x;
}

double curvature(const Dense& a, const std::vector<double>& x) {
  double s = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) s += x[i] * a[i][j] * x[j];
  return s;
}

double distance(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0;
  for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - y[i]) * (x[i] - y[i]);
  return std::sqrt(s);
}

double norm(const std::vector<double>& x) { return distance(x, std::vector<double>(x.size(), 0.0)); }

Mat<double> sparse(const Dense& a) {
  std::vector<double> flat;
  for (const auto& row : a) flat.insert(flat.end(), row.begin(), row.end());
  return fromDense<double>(static_cast<int>(a.size()), flat, Device(0, 0));
}

constexpr double kBound = 67108864;  // 2^26, the solver's bound and switch for double

struct Options {
  int useQlp = 1;
  double switchCond = kBound;
  double maxXNorm = kBound;
  double inexactTol = 0;
  int negCurvatureStop = 0;
  int strict = 0;
  int maxIts = 30;
  std::function<double(int)> precondScale = [](int) { return 1.0; };
};

struct Outcome {
  int reason = 0;
  int its = 0;
  std::vector<double> x;
  std::vector<std::string> lines;
  std::string output;
};

Outcome run(const Dense& a, const std::vector<double>& b, const Options& o) {
  const Device host(0, 0);
  Mat<double> A = sparse(a);
  auto P = scaling<double>(o.precondScale);
  const int n = static_cast<int>(b.size());
  Impl::KSP ctx;
  ctx.precond = &P;
  ctx.data = &ctx.params;
  ctx.params.useQlp = o.useQlp;
  ctx.params.qlpSwitchCond = o.switchCond;
  ctx.params.maxXNorm = o.maxXNorm;
  ctx.params.inexactTol = o.inexactTol;
  ctx.params.monitor = 1;
  ctx.negCurvatureStop = o.negCurvatureStop;
  ctx.strict = o.strict;
  ctx.convergenceTest = [](Impl::KSP* c, int it, double rnorm, int* reason, void*) {
    *reason = it > c->maxIts ? 12 : (rnorm < c->rtol ? 1 : 0);
    return 0;
  };
  ctx.statusCallback = [](int, double, double, double) {};
  ctx.x = constant<double>(n, 0.0, host);
  ctx.b = vecOf<double>(b, host);
  for (int k = 0; k < 9; ++k) ctx.work.emplace_back(n, host, kWorld);
  ctx.rtol = 1e-10;
  ctx.maxIts = o.maxIts;
  ctx.normType = 1;
  ctx.zeroGuess = 1;
  testing::internal::CaptureStdout();
  Impl::KSPSolve_MINRES(A, &ctx);
  Outcome out;
  out.output = testing::internal::GetCapturedStdout();
  out.reason = ctx.reason;
  out.its = ctx.its;
  out.x = valuesOf(ctx.x);
  std::istringstream lines(out.output);
  for (std::string line; std::getline(lines, line);) out.lines.push_back(line);
  return out;
}

// Row numbers (the first field of a table row) of the rows marked "P".
std::vector<int> qlpRows(const std::vector<std::string>& lines) {
  std::vector<int> rows;
  for (const std::string& l : lines)
    if (l.rfind("P ", 0) == 0) rows.push_back(std::stoi(l.substr(2)));
  return rows;
}

// What a row asserts about x.
enum class Expect {
  kDenseSolve,  // the dense solution, to `tol` relative
  kGiven,       // the row's x, to `tol` absolute
  kAfterIts,    // the iterate of the same system stopped by the limit after `its` iterations
  kUnchanged,   // the zero initial guess
  kResidual,    // the residual b - A x of the iterate after its - 1 iterations
};

struct Row {
  const char* what;
  Dense a;
  std::vector<double> b;
  Options options;
  int reason;
  int its;                         // -1: not compared
  std::vector<int> qlpRows;        // rows marked "P"
  Expect expect;
  double tol;
  std::vector<double> x;           // with Expect::kGiven
  std::vector<std::string> lines;  // each is one whole line of the output
  const char* output;              // the whole output (null: not compared)
};

std::vector<Row> rows() {
  const Dense spd4 = diag({1, 2, 3, 4});
  const Dense illCond = diag({1, 0.5, 1e-8, 2e-8});     // condition 1e8, above 2^26
  const Dense illCond1e9 = diag({1, 0.5, 1e-9, 2e-9});  // condition 1e9: its estimate too is well above 2^26
  const Dense lap8 = tridiag(8, -1, 2, -1);
  const std::vector<double> ramp = {1, 2, 3, 4, 5, 6, 7, 8};
  Options plainOnly;
  plainOnly.useQlp = 0;
  auto switchAt = [](double cond) {
    Options o;
    o.switchCond = cond;
    return o;
  };
  Options curvature;
  curvature.negCurvatureStop = 1;
  Options inexact;
  inexact.inexactTol = 0.5;
  Options looseInexact;
  looseInexact.inexactTol = 1e-6;
  Options strict;
  strict.strict = 1;
  strict.precondScale = [](int) { return -1.0; };
  Options quiet = strict;
  quiet.strict = 0;
  Options strictLater = strict;
  strictLater.precondScale = [](int call) { return call == 0 ? 1.0 : -1.0; };
  return {
      {"well conditioned: plain updates only", spd4, {1, 1, 1, 1}, {}, 1, 4, {}, Expect::kDenseSolve, 1e-14, {},
       {"      3    1   1.20e-01   2.59e-01     2.01e-02   6.27e-01   3.44e+00   2.49e+00   1.16e+00"}, nullptr},
      {"condition 1e8 without QLP: plain MINRES", illCond, {1, 1, 1e-8, 1e-8}, plainOnly, 1, 6, {},
       Expect::kDenseSolve, 1e-8, {}, {}, nullptr},
      // Its residuals are at the rounding floor from iteration 3 on, where the
      // digits follow the host's reduction order (its chunk count): the row
      // marks and the iterate are compared, not the figures.
      {"condition 1e9: the QLP update takes over in iteration 5", illCond1e9, {1, 1, 1e-9, 1e-9}, {}, 1, 6, {4},
       Expect::kDenseSolve, 1e-7, {}, {}, nullptr},
      {"switch condition 1: QLP from iteration 1", lap8, ramp, switchAt(1), 1, 8, {0}, Expect::kDenseSolve, 1e-14,
       {}, {}, nullptr},
      {"switch in iteration 3", lap8, ramp, switchAt(4), 1, 8, {2}, Expect::kDenseSolve, 1e-14, {}, {}, nullptr},
      {"switch in iteration 4", lap8, ramp, switchAt(7), 1, 8, {3}, Expect::kDenseSolve, 1e-14, {}, {}, nullptr},
      {"switch in iteration 5", lap8, ramp, switchAt(9), 1, 8, {4}, Expect::kDenseSolve, 1e-14, {}, {}, nullptr},
      // ||A^-1 b|| is 1.1e8: the bound keeps the components of the two small
      // eigenvalues out of x.
      {"solution norm bound", illCond, {1, 1, 1, 1}, {}, 4, 3, {2}, Expect::kGiven, 1e-6, {1, 2, 0, 0},
       {"P     2    6   1.41e+00   7.07e-08     2.20e-01   5.42e-08   9.22e-01   5.52e+00   4.80e+00"}, nullptr},
      {"negative curvature in iteration 2", diag({2, -1, 3}), {1, 1, 1}, curvature, 2, 2, {}, Expect::kGiven, 1e-15,
       // r1 = b - A x1 with x1 = (b'Ab / |Ab|^2) b, the first MINRES iterate
       {3.0 / 7, 9.0 / 7, 1.0 / 7},
       {"Detected negative curvature c_nm1 0.617213, gbar 1.06825"}, nullptr},
      {"negative curvature in iteration 3", diag({3, 2, 1, -0.3, 5}), {1, 1, 1, 1, 1}, curvature, 2, 3, {},
       Expect::kResidual, 1e-14, {},
       {"Detected negative curvature c_nm1 -0.445637, gbar -0.211695"}, nullptr},
      {"negative curvature in iteration 1: x = b", diag({-1, -2}), {1, 1}, curvature, 2, 1, {}, Expect::kResidual,
       1e-15, {}, {"Detected negative curvature c_nm1 -1, gbar -1.5"}, nullptr},
      {"without the stop an indefinite system is solved", diag({2, -1, 3}), {1, 1, 1}, {}, 1, 3, {},
       Expect::kDenseSolve, 1e-14, {}, {}, nullptr},
      {"inexact check stops", diag({1, 2, 3, 4, 5}), {1, 1, 1, 1, 1}, inexact, 1, 2, {}, Expect::kAfterIts, 1e-15,
       {}, {"it = 1: inexact check 0.484544 (2.27271 / 4.69042)"}, nullptr},
      {"inexact check passes", diag({1, 2, 3, 4, 5}), {1, 1, 1, 1, 1}, looseInexact, 1, 5, {},
       Expect::kDenseSolve, 1e-14, {}, {"it = 1: inexact check 0.484544 (2.27271 / 4.69042)"}, nullptr},
      {"strict: indefinite preconditioner before the loop", diag({1, 2}), {1, 2}, strict, 11, 0, {},
       Expect::kUnchanged, 0, {}, {}, "Detected indefinite operator -5"},
      {"not strict: the same exit in silence", diag({1, 2}), {1, 2}, quiet, 11, 0, {}, Expect::kUnchanged, 0, {}, {},
       ""},
      {"strict: indefinite preconditioner in iteration 1", diag({1, 2}), {1, 2}, strictLater, 11, 1, {},
       Expect::kUnchanged, 0, {}, {}, "Detected indefinite preconditioner -0.16"},
  };
}

TEST(MinResQlpPaths, Table) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    const Outcome got = run(row.a, row.b, row.options);
    SCOPED_TRACE(got.output);
    EXPECT_EQ(got.reason, row.reason);
    if (row.its >= 0) EXPECT_EQ(got.its, row.its);
    EXPECT_EQ(qlpRows(got.lines), row.qlpRows);
    if (row.output) EXPECT_EQ(got.output, row.output);
    for (const std::string& line : row.lines) {
      EXPECT_NE(std::find(got.lines.begin(), got.lines.end(), line), got.lines.end()) << line;
    }
    switch (row.expect) {
      case Expect::kDenseSolve: {
        const std::vector<double> want = denseSolve(row.a, row.b);
        EXPECT_LE(distance(got.x, want), row.tol * norm(want));
        break;
      }
      case Expect::kGiven:
        for (std::size_t i = 0; i < row.x.size(); ++i) EXPECT_NEAR(got.x[i], row.x[i], row.tol) << i;
        break;
      case Expect::kAfterIts: {
        Options limited;
        limited.maxIts = row.its;
        const Outcome stopped = run(row.a, row.b, limited);
        ASSERT_EQ(stopped.reason, 12);
        EXPECT_LE(distance(got.x, stopped.x), row.tol * norm(stopped.x));
        break;
      }
      case Expect::kResidual: {
        std::vector<double> iterate(row.b.size(), 0.0);
        if (row.its > 1) {
          Options limited;
          limited.maxIts = row.its - 1;
          iterate = run(row.a, row.b, limited).x;
        }
        std::vector<double> residual = row.b;
        for (std::size_t i = 0; i < residual.size(); ++i)
          for (std::size_t j = 0; j < residual.size(); ++j) residual[i] -= row.a[i][j] * iterate[j];
        EXPECT_LE(distance(got.x, residual), row.tol * norm(residual));
        break;
      }
      case Expect::kUnchanged:
        EXPECT_EQ(got.x, std::vector<double>(row.b.size(), 0.0));
        break;
    }
    // The stop on curvature returns a direction of non-positive curvature.
    if (row.reason == 2) EXPECT_LE(curvature(row.a, got.x), 0);
  }
}

}  // namespace
}  // namespace quarn
