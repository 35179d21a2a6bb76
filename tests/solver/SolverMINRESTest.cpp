// MINRES: the keys, the two iterations against each other, the limits, the
// QLP table, and the context driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/MinResImpl.h"
#include "solver/SolverMINRES.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

TEST(SolverMINRESKeys, AlgoIsCheckedAtCreate) {
  SolverMINRES_T<double, long, int> s;
  s.create(json{{"algo", "qlp"}, {"monitor", true}});
  EXPECT_EQ(s.algo, "qlp");
  EXPECT_EQ(s.monitor, 1);
  for (const char* typo : {"QLP", "Standard", "minres"}) {
    try {
      s.create(json{{"algo", typo}});
      ADD_FAILURE() << "no exception for " << typo;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("algo\": \"") + typo), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(s.algo, "qlp");
  try {
    s.create(json{{"algo", 5}});
    ADD_FAILURE() << "no exception";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 302);
  }
  EXPECT_FALSE(Solver<Complex<double>>::getFactory().createInstance(json{{"solver_type", "SolverMINRES"}}));
}

TEST(SolverMINRESKeys, AnAlgoSetPastCreateStopsTheSolve) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SolverMINRES_T<double, long, int> s;
  s.algo = "QLP";
  Mat<double> A = laplace1d<double>(3, Device(0, 0));
  Vec<double> b = constant<double>(3, 1.0, Device(0, 0)), x = constant<double>(3, 0.0, Device(0, 0));
  int iters = 0;
  double relres = 0;
  EXPECT_DEATH(s.solve(A, b, x, iters, relres), "algo not supported QLP");
}

class SolverMINRES : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverMINRES);

TEST_P(SolverMINRES, QlpMatchesClassicOnAnSpdSystem) {
  Mat<double> A = laplace2d4<double>(device());
  std::vector<double> bv;
  for (int i = 0; i < 16; ++i) bv.push_back(1 + i % 3);
  Vec<double> b = vecOf<double>(bv, device());
  std::vector<double> xs[2];
  int its[2];
  int k = 0;
  for (const char* algo : {"standard", "qlp"}) {
    Vec<double> x = constant<double>(16, 0.0, device());
    double relres = 0;
    makeSolver<double>("SolverMINRES", {{"algo", algo}, {"rtol", 1e-10}})->solve(A, b, x, its[k], relres);
    EXPECT_LT(relres, 1e-10);
    xs[k++] = valuesOf(x);
  }
  EXPECT_EQ(its[0], its[1]);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(xs[0][i], xs[1][i], 1e-9);
}

TEST_P(SolverMINRES, LimitsAndExactGuess) {
  Mat<double> A = laplace1d<double>(10, device());
  Vec<double> b = constant<double>(10, 1.0, device());
  struct Case {
    json params;
    bool exact;
    int iters;
  };
  const Case cases[] = {
      {{{"max_its", 0}}, false, 1},   // one iteration still runs
      {{{"max_its", -1}}, false, 0},  // the initial test stops
      {{{"max_its", 3}, {"algo", "qlp"}}, false, 3},
      {json::object(), true, 0},
      {{{"algo", "qlp"}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump() + (c.exact ? " exact" : ""));
    Vec<double> x = constant<double>(10, 0.0, device());
    if (c.exact) {
      double relres = 0;
      int iters = 0;
      makeSolver<double>("SolverMINRES", {{"rtol", 1e-13}})->solve(A, b, x, iters, relres);
    }
    const std::vector<double> x0 = valuesOf(x);
    int iters = -1;
    double relres = -1;
    makeSolver<double>("SolverMINRES", c.params)->solve(A, b, x, iters, relres);
    EXPECT_EQ(iters, c.iters);
    if (c.iters == 0) EXPECT_EQ(valuesOf(x), x0);
    if (c.exact) EXPECT_LT(relres, 1e-8);
  }
}

TEST(SolverMINRESOutput, QlpTableAndLogLines) {
  Mat<double> A = laplace1d<double>(5, Device(0, 0));
  Vec<double> b = constant<double>(5, 1.0, Device(0, 0)), x = constant<double>(5, 0.0, Device(0, 0));
  auto s = makeSolver<double>("SolverMINRES", {{"algo", "qlp"}, {"monitor", 1}, {"verbose", 1}, {"verb", 1}});
  int iters = 0;
  double relres = 0;
  LogCapture log;
  testing::internal::CaptureStdout();
  s->solve(A, b, x, iters, relres);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("        flag      rnorm     Arnorm   Compatible         LS      Anorm      Acond      xnorm\n"
                      "      0   ",
                      0),
            0u)
      << out;
  // Rows 0 .. its - 1, then the final row numbered its.
  EXPECT_NE(out.find("\n  " + std::string(5 - std::to_string(iters).size(), ' ') + std::to_string(iters) + "    "),
            std::string::npos)
      << out;
  std::vector<std::string> texts;
  for (const auto& l : log.lines()) {
    if (l.file.find("src/operators/ParOperator") != std::string::npos) texts.push_back(l.text);
  }
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "Begin solving using MINRES");
  EXPECT_EQ(texts.back().rfind("Finish solving using MINRES, iter/max_its " + std::to_string(iters) + "/1000", 0), 0u)
      << texts.back();
}

TEST(SolverMINRESContext, DrivenDirectly) {
  using Impl = MinResImpl<double, long, int>;
  Mat<double> A = laplace1d<double>(6, Device(0, 0));
  Vec<double> b = constant<double>(6, 1.0, Device(0, 0));
  auto P = scaling<double>([](int) { return 0.5; });
  for (bool qlp : {false, true}) {
    SCOPED_TRACE(qlp ? "qlp" : "standard");
    Impl::KSP ctx;
    ctx.precond = &P;
    ctx.data = &ctx.params;
    ctx.params.breakdownTol = 1e-40;
    ctx.params.maxXNorm = 1e8;
    ctx.params.qlpSwitchCond = 1e8;
    ctx.convergenceTest = [](Impl::KSP* c, int it, double rnorm, int* reason, void*) {
      *reason = it > c->maxIts ? 12 : (rnorm < c->rtol ? 1 : 0);
      return 0;
    };
    ctx.x = constant<double>(6, 0.0, Device(0, 0));
    ctx.b = b;
    for (int k = 0; k < 9; ++k) ctx.work.emplace_back(6, Device(0, 0), kWorld);
    ctx.rtol = 1e-12;
    ctx.maxIts = 20;
    ctx.normType = 1;
    ctx.zeroGuess = 1;
    ctx.rnorm0 = ctx.bnorm = 1;
    std::vector<double> alphas(20), betas(20);
    ctx.collectEigs = 1;
    ctx.params.eigDiag = alphas.data();
    ctx.params.eigOffDiag = betas.data();
    // Without a status callback the first check raises.
    EXPECT_THROW(qlp ? Impl::KSPSolve_MINRES(A, &ctx) : Impl::KSPSolve_MINRES_OLD(A, &ctx), std::bad_function_call);
    int calls = 0;
    ctx.statusCallback = [&calls](int, double, double, double) { ++calls; };
    ctx.its = 0;
    ctx.reason = 0;
    EXPECT_EQ(qlp ? Impl::KSPSolve_MINRES(A, &ctx) : Impl::KSPSolve_MINRES_OLD(A, &ctx), 0);
    EXPECT_EQ(ctx.reason, 1);
    EXPECT_LE(ctx.its, 6);
    EXPECT_EQ(calls, ctx.its + 1);
    EXPECT_LT(trueRelres<double>(A, b, ctx.x), 1e-10);
    // First Lanczos coefficient (u, A u) with u = P b / sqrt(b' P b), P = I / 2.
    EXPECT_DOUBLE_EQ(alphas[0], 1.0 / 6);
  }
}


// ---- Systems in other units ------------------------------------------------

template <class P>
class SolverMINRESUnits : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double>;
TYPED_TEST_SUITE(SolverMINRESUnits, Values, DeviceTypeNames);

// One MINRES solve from x = 0 of (a A) x = s b0 for A the 5-point matrix of
// an m x m grid or diag(d); P is "PrecondJacobi" or none.
struct UnitsRun {
  int iters = -1;
  double relres = 0;      // as reported
  double trueRelres = 0;  // ||b - A x|| / ||b||
  std::vector<double> x;
  int boundLines = 0;  // WARNING lines of the bound on ||x||
  std::string boundLine;
};

template <class V>
UnitsRun solveInUnits(const Device& device, const json& params, int m, const std::vector<double>& d, double a,
                      bool jacobi, const std::vector<double>& b0, double s) {
  Mat<V> A = d.empty() ? poisson2d<V>(m, device) : diagonal<V>(d, device);
  Mat<V>::scale(A, V(a));
  std::vector<double> bv = b0;
  for (double& v : bv) v *= s;
  const Vec<V> b = vecOf<V>(bv, device);
  Vec<V> x = constant<V>(static_cast<int>(bv.size()), V(0), device);
  auto solver = makeSolver<V>("SolverMINRES", params);
  UnitsRun run;
  LogCapture log;
  testing::internal::CaptureStdout();
  if (jacobi) {
    auto P = make<Precond<V>>("PrecondJacobi");
    P->setup(A);
    solver->solve(*P, A, b, x, run.iters, run.relres);
  } else {
    solver->solve(A, b, x, run.iters, run.relres);
  }
  testing::internal::GetCapturedStdout();
  run.trueRelres = trueRelres<V>(A, b, x);
  for (const V& v : valuesOf(x)) run.x.push_back(static_cast<double>(v));
  for (const auto& l : log.lines()) {
    if (l.severity == google::GLOG_WARNING && l.text.find("bound on ||x||") != std::string::npos) {
      ++run.boundLines;
      run.boundLine = l.text;
    }
  }
  return run;
}

// pattern_i = 1 + 0.25 (i mod 5), the right-hand side of most rows.
std::vector<double> pattern(int n) {
  std::vector<double> p(n);
  for (int i = 0; i < n; ++i) p[i] = 1 + 0.25 * (i % 5);
  return p;
}

// A system and the same system with A and b in other units (b times s, A
// times a) take the same iterations, and x and the reported quantity scale
// with them: "qlp"'s bound on ||x|| (once absolute: a b of 100 on a float
// grid stopped at iteration 1, x = 0; b = 1e4 on a double 100 x 100 grid
// returned a partial update with relres 1.7), classic MINRES's quantity
// formed through a scaled copy (once inf, or ||b - A x|| where r' P r
// underflowed), and its in-loop indefiniteness test (once absolute: A of
// entries 4e-12 was an indefinite operator at iteration 1).
TYPED_TEST(SolverMINRESUnits, SystemsInOtherUnitsTakeTheSameSteps) {
  using V = typename TypeParam::Value;
  constexpr bool isFloat = std::is_same_v<V, float>;
  struct Side {
    double a, s;
  };
  struct Row {
    const char* what;
    bool forFloat;
    const char* algo;
    int m;
    bool jacobi;
    double rtol;  // < 0: the default; "standard" takes it times s (absolute test)
    Side system, reference;
  };
  // "qlp" rows solve for b0 = 1, "standard" rows for b0 = pattern.
  const Row rows[] = {
      {"qlp, 48 x 48, b = 1", true, "qlp", 48, false, 1e-4, {1, 1}, {1, 0x1p-12}},
      {"qlp, 32 x 32, b = 100", true, "qlp", 32, false, 1e-4, {1, 100}, {1, 100 * 0x1p-10}},
      {"qlp, 100 x 100, b = 1e4", false, "qlp", 100, false, 1e-8, {1, 1e4}, {1, 1e4 * 0x1p-30}},
      {"qlp, Jacobi, 1e10 A, b = 1e10", false, "qlp", 32, true, -1, {1e10, 1e10}, {1, 1}},
      {"qlp, 20 x 20, b = 2^270", false, "qlp", 20, false, -1, {1, 0x1p270}, {1, 1}},
      {"standard, b = 2^100", true, "standard", 32, false, 1e-4, {1, 0x1p100}, {1, 1}},
      {"standard, Jacobi, b = 2^100", true, "standard", 32, true, 1e-4, {1, 0x1p100}, {1, 1}},
      {"standard, Jacobi, b = 2^560", false, "standard", 32, true, 1e-8, {1, 0x1p560}, {1, 1}},
      {"standard, Jacobi, 1e6 A, b = 2^-53", true, "standard", 32, true, 1e-8, {1e6, 0x1p-53}, {1e6, 1}},
      {"standard, 2^-40 A and b", true, "standard", 32, false, 1e-4, {0x1p-40, 0x1p-40}, {1, 1}},
      {"standard, 2^-85 A and b", false, "standard", 32, false, 1e-8, {0x1p-85, 0x1p-85}, {1, 1}},
  };
  for (const Row& row : rows) {
    if (row.forFloat != isFloat) continue;
    SCOPED_TRACE(row.what);
    const std::vector<double> b0 = pattern(row.m * row.m);
    auto solve = [&](const Side& side) {
      json params = {{"algo", row.algo}};
      if (row.rtol > 0) params["rtol"] = std::string(row.algo) == "qlp" ? row.rtol : row.rtol * side.s;
      return solveInUnits<V>(this->device(), params, row.m, {}, side.a, row.jacobi,
                             std::string(row.algo) == "qlp" ? std::vector<double>(b0.size(), 1.0) : b0, side.s);
    };
    const UnitsRun got = solve(row.system), want = solve(row.reference);
    EXPECT_EQ(got.iters, want.iters);
    EXPECT_EQ(got.boundLines + want.boundLines, 0) << got.boundLine << want.boundLine;
    EXPECT_LT(got.trueRelres, 0.1);
    // x scales with s / a; the quantity (r' P r)^1/2 with s / a^1/2 for
    // P = D^-1, with s without P.
    const double aScale = row.system.a / row.reference.a;
    const double xScale = (row.system.s / row.reference.s) / aScale;
    const double rScale = (row.system.s / row.reference.s) / (row.jacobi ? std::sqrt(aScale) : 1.0);
    int e = 0;
    const bool exact = std::frexp(xScale, &e) == 0.5 && std::frexp(rScale, &e) == 0.5;
    ASSERT_EQ(got.x.size(), want.x.size());
    // Bit for bit where the units differ by powers of two.
    auto matches = [exact](double v, double w) { return exact ? v == w : std::fabs(v - w) <= 1e-4 * std::fabs(w); };
    EXPECT_TRUE(matches(got.relres, want.relres * rScale)) << got.relres << " against " << want.relres * rScale;
    std::size_t i = 0;
    while (i < got.x.size() && matches(got.x[i], want.x[i] * xScale)) ++i;
    EXPECT_EQ(i, got.x.size()) << "x[" << i << "] = " << got.x[i] << " against " << want.x[i] * xScale;
  }
}

// Where ||A|| ||x|| / ||b|| lies above "qlp"'s bound (1/(4 eps)), the bound
// stops the solve with one WARNING line, in the iteration that would cross
// it, whatever the units of A and b and also through a scaled copy; x is the
// iterate before that iteration (once a partial update, worse than it), and
// the line names that iterate. The system: diag(1, 0.9, ..., 0.1, d, 2 d),
// singular at the working precision.
TYPED_TEST(SolverMINRESUnits, TheBoundOnXStopsAtTheLastCompleteIterate) {
  using V = typename TypeParam::Value;
  constexpr bool isFloat = std::is_same_v<V, float>;
  const double small = isFloat ? 1e-10 : 1e-20;
  std::vector<double> d;
  for (int i = 10; i > 0; --i) d.push_back(0.1 * i);
  d.push_back(small);
  d.push_back(2 * small);
  const std::vector<double> ones(d.size(), 1.0);
  struct Side {
    double a, s;
  };
  // The plain system; A, b, A and b in other units; b through a copy.
  const Side sides[] = {{1, 1}, {0x1p-20, 1}, {1, 0x1p30}, {0x1p20, 0x1p20}, {1, isFloat ? 0x1p100 : 0x1p400}};
  const json params = {{"algo", "qlp"}};
  const UnitsRun unit = solveInUnits<V>(this->device(), params, 0, d, 1, false, ones, 1);
  ASSERT_GT(unit.iters, 1);
  json limited = params;
  limited["max_its"] = unit.iters - 1;
  const UnitsRun before = solveInUnits<V>(this->device(), limited, 0, d, 1, false, ones, 1);
  EXPECT_EQ(unit.x, before.x);
  EXPECT_LT(unit.trueRelres, 1);
  for (const Side& side : sides) {
    SCOPED_TRACE(testing::Message() << "A times " << side.a << ", b times " << side.s);
    const UnitsRun got = solveInUnits<V>(this->device(), params, 0, d, side.a, false, ones, side.s);
    EXPECT_EQ(got.iters, unit.iters);
    EXPECT_EQ(got.boundLines, 1);
    EXPECT_NE(got.boundLine.find("MINRES iteration " + std::to_string(unit.iters) + ": the bound on ||x||, "),
              std::string::npos)
        << got.boundLine;
    EXPECT_NE(got.boundLine.find("x is the iterate of iteration " + std::to_string(unit.iters - 1)),
              std::string::npos)
        << got.boundLine;
    std::vector<double> want = unit.x;
    for (double& v : want) v *= side.s / side.a;
    EXPECT_EQ(got.x, want);
  }
}

// The 5-point diffusion matrix of an N x N grid (Dirichlet sides) whose
// coefficient is jump on the dark cells of a checkerboard of cell x cell
// blocks and 1 elsewhere; each face takes the harmonic mean of its two.
template <class V>
Mat<V> checkerboard(int N, int cell, double jump, const Device& device) {
  auto k = [&](int i, int j) { return ((i / cell) + (j / cell)) % 2 == 0 ? jump : 1.0; };
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const int row = i * N + j;
      double diagonal = 0;
      for (auto [di, dj] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const bool inside = i + di >= 0 && i + di < N && j + dj >= 0 && j + dj < N;
        const double face = inside ? 2 / (1 / k(i, j) + 1 / k(i + di, j + dj)) : k(i, j);
        diagonal += face;
        if (inside) e[{row, (i + di) * N + j + dj}] = V(-face);
      }
      e[{row, row}] = V(diagonal);
    }
  }
  return fromEntries<V>(N * N, e, device);
}

// S P S for the 5-point matrix P of an N x N grid and S = diag(10^(p i / (n - 1))).
template <class V>
Mat<V> scaledPoisson(int N, double p, const Device& device) {
  const int n = N * N;
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[i] = std::pow(10.0, p * i / (n - 1));
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const int row = i * N + j;
      e[{row, row}] = V(4 * s[row] * s[row]);
      for (auto [di, dj] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        if (i + di < 0 || i + di >= N || j + dj < 0 || j + dj >= N) continue;
        const int col = (i + di) * N + j + dj;
        e[{row, col}] = V(-s[row] * s[col]);
      }
    }
  }
  return fromEntries<V>(n, e, device);
}

// "qlp"'s bound on ||x|| lies where a system is singular at the working
// precision: well-posed systems that the type handles are ended by QLP's own
// tests, without the bound's line (at eps^-1/2 it once stopped these at
// relres 0.525, 0.200 and 0.408).
TYPED_TEST(SolverMINRESUnits, QlpsOwnTestsEndWellPosedSolves) {
  using V = typename TypeParam::Value;
  struct Row {
    const char* what;
    std::function<Mat<V>(const Device&)> matrix;
    std::vector<double> b;
    json params;
    double relresAtMost;  // ||b - A x|| / ||b||
  };
  std::vector<Row> rows;
  if constexpr (std::is_same_v<V, float>) {
    std::vector<double> random(48 * 48);
    std::srand(7);
    for (double& v : random) v = std::rand() / static_cast<double>(RAND_MAX) - 0.5;
    rows.push_back({"jump 1e4 on a checkerboard of 6 x 6 cells, 48 x 48",
                    [](const Device& d) { return checkerboard<V>(48, 6, 1e4, d); }, random,
                    {{"algo", "qlp"}, {"rtol", 1e-6}}, 1e-2});
    rows.push_back({"Poisson 32 x 32 scaled to condition 1e6",
                    [](const Device& d) { return scaledPoisson<V>(32, 1.7, d); }, std::vector<double>(1024, 1.0),
                    {{"algo", "qlp"}, {"rtol", 1e-8}}, 1e-2});
  } else {
    std::vector<double> d;
    for (int i = 10; i > 0; --i) d.push_back(0.1 * i);
    d.push_back(1e-9);
    d.push_back(2e-9);
    rows.push_back({"diag(1, 0.9, ..., 0.1, 1e-9, 2e-9), b = 1e-3", [d](const Device& dev) { return diagonal<V>(d, dev); },
                    std::vector<double>(12, 1e-3), {{"algo", "qlp"}}, 0.2});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Mat<V> A = row.matrix(this->device());
    const Vec<V> b = vecOf<V>(row.b, this->device());
    Vec<V> x = constant<V>(static_cast<int>(row.b.size()), V(0), this->device());
    int iters = 0;
    double relres = 0;
    LogCapture log;
    makeSolver<V>("SolverMINRES", row.params)->solve(A, b, x, iters, relres);
    for (const auto& l : log.lines()) EXPECT_EQ(l.text.find("bound on ||x||"), std::string::npos) << l.text;
    EXPECT_LE(trueRelres<V>(A, b, x), row.relresAtMost) << "iterations " << iters;
  }
}

}  // namespace
}  // namespace quarn
