// The frame the Krylov solvers share, through PCG: keys, the zero right-hand
// side, the initial residual, the limit, the tolerance and the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/BestIterate.h"
#include "solver/SolverPCG.h"
#include "solver/SolverTesting.h"
#include "utils/JsonKeys.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

TEST(KrylovFrame, CreateFillsBothFieldSets) {
  struct Case {
    json params;
    int maxIts, baseMaxIts, verb, verbose;
    double rtol, baseRtol, btol, atol;
  };
  const Case cases[] = {
      {nullptr, 1000, 2000, 0, 0, 1e-8, 1e-8, 0, 0},
      {json::array({1, 2}), 1000, 2000, 0, 0, 1e-8, 1e-8, 0, 0},
      {{{"rtol", 1e-6}, {"max_its", 50}}, 50, 50, 0, 0, 1e-6, 1e-6, 0, 0},
      {{{"btol", 1e-3}, {"atol", 2.0}, {"verb", true}, {"verbose", 2.9}}, 1000, 2000, 1, 2, 1e-8, 1e-8, 1e-3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    SolverPCG_T<double, long, int> s;
    s.create(c.params);
    const ParSolverT<double, long, int>& base = s;
    EXPECT_EQ(base.name, "PCG");
    EXPECT_EQ(s.max_its, c.maxIts);
    EXPECT_EQ(base.max_its, c.baseMaxIts);
    EXPECT_EQ(s.rtol, c.rtol);
    EXPECT_EQ(base.rtol, c.baseRtol);
    EXPECT_EQ(s.btol, c.btol);
    EXPECT_EQ(s.atol, c.atol);
    EXPECT_EQ(s.verb, c.verb);
    EXPECT_EQ(base.verbose, c.verbose);
  }
}

TEST(KrylovFrame, IntegerKeysAreChecked) {
  // Every integer key of the solvers goes through one reader.
  struct Case {
    const char* params;
    const char* key;
    bool throws;
    int value;
  };
  const Case cases[] = {
      {R"({"max_its": 5e9})", "max_its", true, 0},
      {R"({"restart": 2147483648})", "restart", true, 0},
      {R"({"verb": -2147483649})", "verb", true, 0},
      {R"({"augk": 2.9})", "augk", false, 2},
      {R"({"monitor": true})", "monitor", false, 1},
      {R"({"verbose": -3})", "verbose", false, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const json params = json::parse(c.params);
    if (c.throws) {
      try {
        readInt(params, c.key);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(readInt(params, c.key), c.value);
    }
  }
  SolverPCG_T<float, long, int> s;
  EXPECT_THROW(s.create(json::parse(R"({"max_its": 5e9})")), std::invalid_argument);
  EXPECT_EQ(s.max_its, 1000);
  try {
    s.create(json::parse(R"({"rtol": "1e-6"})"));
    ADD_FAILURE() << "no exception";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 302);
  }
  EXPECT_THROW(s.create(json::parse(R"({"verb": "1"})")), json::type_error);
}

class KrylovFrameSolve : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(KrylovFrameSolve);

TEST_P(KrylovFrameSolve, OutcomesOfTheFrame) {
  using V = double;
  struct Case {
    const char* what;
    json params;
    std::vector<double> b, x0;
    int iters;
    int products;     // operator products of the solve: x is checked against
                      // b - A x once at a convergence claim or at the end
    double relresMax;  // relres <= this (and >= relresMin)
    double relresMin;
  };
  // A = tridiag(-1, 2, -1) of size 4; x* = (1, 1, 1, 1) solves b = (1, 0, 0, 1).
  const Case cases[] = {
      {"zero rhs", nullptr, {0, 0, 0, 0}, {5, 5, 5, 5}, 0, 0, 0, 0},
      {"exact x0", nullptr, {1, 0, 0, 1}, {1, 1, 1, 1}, 0, 1, 0, 0},
      {"zero x0", nullptr, {1, 0, 0, 1}, {0, 0, 0, 0}, 2, 3, 1e-12, 0},
      {"max_its 0", {{"max_its", 0}}, {1, 0, 0, 1}, {0, 0, 0, 0}, 0, 0, 1, 1},
      {"max_its -3", {{"max_its", -3}}, {1, 0, 0, 1}, {0, 0, 0, 0}, 0, 0, 1, 1},
      {"max_its 1", {{"max_its", 1}}, {1, 0, 0, 1}, {0, 0, 0, 0}, 1, 2, 0.99, 1e-3},
      {"atol dominates", {{"atol", 10.0}}, {1, 0, 0, 1}, {0, 0, 0, 0}, 0, 0, 1, 1},
      {"rtol 0.9", {{"rtol", 0.9}}, {1, 0, 0, 1}, {0, 0, 0, 0}, 1, 2, 0.9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat<V> M = laplace1d<V>(4, device());
    CountingOperator<V> A(M);
    Vec<V> b = vecOf<V>(c.b, device());
    Vec<V> x = vecOf<V>(c.x0, device());
    auto s = makeSolver<V>("SolverPCG", c.params);
    int iters = -7;
    double relres = -7;
    s->solve(A, b, x, iters, relres);
    EXPECT_EQ(iters, c.iters);
    EXPECT_EQ(A.products, c.products);
    EXPECT_LE(relres, c.relresMax);
    EXPECT_GE(relres, c.relresMin);
    if (std::string(c.what) == "zero rhs") EXPECT_EQ(valuesOf(x), std::vector<V>(4, 0.0));
  }
}

TEST_P(KrylovFrameSolve, LimitOfFiftyAndDefaultThousand) {
  // rtol 0 with no other tolerance: only the limit ends the loop while the
  // residual stays above zero. The closing line reports the own limit.
  Mat<double> A = laplace1d<double>(200, device());
  Vec<double> b = constant<double>(200, 1.0, device());
  for (const auto& c : {std::make_pair(json{{"max_its", 50}, {"rtol", 0.0}, {"verbose", 1}}, 50),
                        std::make_pair(json{{"max_its", 30}, {"verbose", 1}}, 30),
                        std::make_pair(json{{"verbose", 1}}, 1000)}) {
    SCOPED_TRACE(c.first.dump());
    Vec<double> x = constant<double>(200, 0.0, device());
    auto s = makeSolver<double>("SolverPCG", c.first);
    int iters = 0;
    double relres = 0;
    LogCapture log;
    s->solve(A, b, x, iters, relres);
    if (c.second < 1000) EXPECT_EQ(iters, c.second);
    const std::string finish = log.lines().back().text;
    EXPECT_NE(finish.find("/" + std::to_string(c.second) + ","), std::string::npos) << finish;
  }
}

// A stand-in for a vector in the tests of BestIterate: an iterate named by
// the iteration it comes from, whose measured value a table gives.
struct Iterate {
  int at = -1;  // -1: not set; 0 with zero: the zero start
  bool zero = false;
  void deepCopy(Iterate& to) const { to = *this; }
  void fill(int) {
    at = 0;
    zero = true;
  }
};

TEST(KrylovFrame, BestIterateReturnsTheSmallestMeasuredValue) {
  // The values b - A x gives for the iterates of a solve that never converges.
  const std::map<int, double> measured = {{0, 1.0}, {5, 0.3}, {37, 4.4e-10}, {40, 3e-10}, {54, 9.2e-10},
                                          {60, 1e-9}, {3, 5.0}, {8, 0.7}};
  int measures = 0;
  auto measure = [&](const Iterate& x) {
    ++measures;
    return measured.at(x.at);
  };
  auto it = [](int k) { return Iterate{k, false}; };
  {
    SCOPED_TRACE("an estimate's copy never displaces a measured x");
    BestIterate<Iterate, double> best;
    best.start(Iterate{0, true}, true, 1.0, measure);
    best.offerEstimate(5, it(5), 0.4);       // copied on its word
    best.offerMeasured(37, it(37), 4.4e-10);  // the copy is measured first
    EXPECT_EQ(measures, 1);
    EXPECT_EQ(best.smallestAt(), 37);
    best.offerEstimate(40, it(40), 2e-10);  // measured: smaller, kept
    best.offerEstimate(54, it(54), 1e-10);  // measured: larger, not kept
    EXPECT_EQ(measures, 3);
    Iterate x = it(60);
    int at = -1;
    EXPECT_EQ(best.finish(x, 60, 1e-9, at), 3e-10);
    EXPECT_EQ(at, 40);
    EXPECT_EQ(x.at, 40);
  }
  {
    SCOPED_TRACE("the zero start outlives a copy whose estimate was wrong");
    measures = 0;
    BestIterate<Iterate, double> best;
    best.start(Iterate{0, true}, true, 1.0, measure);
    best.offerEstimate(3, it(3), 0.4);
    EXPECT_TRUE(best.offerMeasured(8, it(8), 0.7));  // the copy of 3 measured 5, above the start's 1
    EXPECT_EQ(best.smallestAt(), 8);
    Iterate x = it(60);
    int at = -1;
    EXPECT_EQ(best.finish(x, 60, 1e-9, at), 1e-9);  // the final x is the best
    EXPECT_EQ(at, 60);
    EXPECT_EQ(x.at, 60);
    BestIterate<Iterate, double> grown;
    grown.start(Iterate{0, true}, true, 1.0, measure);
    grown.offerEstimate(3, it(3), 0.4);
    x = it(54);
    EXPECT_EQ(grown.finish(x, 54, 2.0, at), 1.0);  // the copy measures 5: x0
    EXPECT_EQ(at, 0);
    EXPECT_TRUE(x.zero);
  }
}

// At "max_its" the user's CG returns the x of its smallest measured residual,
// here the zero start (the x of iteration 7 gives 1.97), with a WARNING; a CG
// that a component runs returns the x its iteration reached (its A-norm error
// 0.48 of the start's), at INFO, so the component does the same at every call.
TEST_P(KrylovFrameSolve, AtItsLimitTheUsersCgKeepsItsBestXAComponentsItsLast) {
  Mat<double> A = poisson2d<double>(32, device());
  Vec<double> b = constant<double>(1024, 1.0, device());
  Vec<double> solution = constant<double>(1024, 0.0, device());
  int iters = 0;
  double relres = 0;
  makeSolver<double>("SolverPCG", {{"rtol", 1e-13}})->solve(A, b, solution, iters, relres);
  ASSERT_LE(relres, 1e-13);
  auto errorInANorm = [&](const Vec<double>& x) {
    Vec<double> e = constant<double>(1024, 0.0, device());
    solution.deepCopy(e);
    Vec<double>::axpby(-1.0, x, 1.0, e);
    Vec<double> Ae = constant<double>(1024, 0.0, device());
    A.aAxpby(1.0, e, 0.0, Ae, nullptr);
    return std::sqrt(Vec<double>::dot(e, Ae));
  };
  const double start = errorInANorm(constant<double>(1024, 0.0, device()));
  for (bool component : {false, true}) {
    SCOPED_TRACE(component ? "in a component" : "the user's solve");
    Vec<double> x = constant<double>(1024, 0.0, device());
    auto s = makeSolver<double>("SolverPCG", {{"max_its", 7}});
    s->runInComponent(component);
    LogCapture log;
    s->solve(A, b, x, iters, relres);
    google::LogSeverity severity = google::GLOG_ERROR;
    const int at = returnedAt(log, &severity);
    EXPECT_EQ(iters, 7);
    if (component) {
      EXPECT_EQ(at, 7);
      EXPECT_EQ(severity, google::GLOG_INFO);
      EXPECT_GT(relres, 1.5);
      EXPECT_LT(errorInANorm(x), 0.6 * start);
    } else {
      EXPECT_EQ(at, 0);
      EXPECT_EQ(severity, google::GLOG_WARNING);
      EXPECT_EQ(relres, 1.0);
      EXPECT_EQ(valuesOf(x), std::vector<double>(1024, 0.0));
    }
  }
}

// A solver list runs its members in its own role: a list the user runs
// leaves each member the user's solve, which ends as it would alone (an
// earlier, better x, with a WARNING); a list that runs in a component, also
// inside another list, hands the role on, and its member returns the x its
// limit reached, at INFO.
TEST_P(KrylovFrameSolve, AListHandsItsRoleToItsMembers) {
  // Central differences of convection with cell Peclet number 3: a
  // non-normal matrix, on which BiCGSTAB's residual rises and falls.
  const int n = 32;
  std::vector<double> e1(n, 0.0);
  e1[0] = 1;
  std::map<std::pair<int, int>, double> entries;
  for (int i = 0; i < n; ++i) {
    entries[{i, i}] = 2;
    if (i > 0) entries[{i, i - 1}] = -4;
    if (i + 1 < n) entries[{i, i + 1}] = 2;
  }
  Mat<double> A = fromEntries<double>(n, entries, device());
  Vec<double> b = vecOf<double>(e1, device());
  const json member = entry<Solver<double>>("SolverBiCGSTAB", {{"max_its", 8}});
  struct Run {
    int returnedAt = -1;
    int warnings = 0;
    std::vector<double> x;
  };
  auto run = [&](Solver<double>& s) {
    Run r;
    Vec<double> x = constant<double>(n, 0.0, device());
    int iters = 0;
    double relres = 0;
    s.setup(A);
    LogCapture log;
    testing::internal::CaptureStdout();
    s.solve(A, b, x, iters, relres);
    testing::internal::GetCapturedStdout();
    for (const auto& l : log.lines()) r.warnings += l.severity == google::GLOG_WARNING;
    r.returnedAt = returnedAt(log);
    r.x = valuesOf(x);
    return r;
  };
  const Run alone = run(*makeSolver<double>("SolverBiCGSTAB", member["SolverBiCGSTAB_params"]));
  ASSERT_LT(alone.returnedAt, 8) << "the fixture: the user's solve returns an earlier x";
  ASSERT_EQ(alone.warnings, 1);
  auto list = [&](const json& members) { return makeSolver<double>("SolverList", members); };
  const Run usersList = run(*list(json::array({member})));
  EXPECT_EQ(usersList.returnedAt, alone.returnedAt);
  EXPECT_EQ(usersList.warnings, 1);
  EXPECT_EQ(usersList.x, alone.x);
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "a list in a list" : "a list");
    auto inComponent = nested ? list(json::array({entry<Solver<double>>("SolverList", json::array({member}))}))
                              : list(json::array({member}));
    inComponent->runInComponent(true);
    const Run r = run(*inComponent);
    EXPECT_EQ(r.returnedAt, 8);
    EXPECT_EQ(r.warnings, 0);
    EXPECT_NE(r.x, alone.x);
  }
}

TEST(KrylovFrame, FloatToleranceIsRoundedToSinglePrecision) {
  // rtol 1e-8 times ||r0|| = 1 rounds to the float nearest 1e-8; atol at that
  // float (as double) is then exactly tol.
  struct Probe : SolverPCG_T<float, long, int> {
    using SolverPCG_T<float, long, int>::tolerance;
  };
  Probe p;
  p.create(json{{"rtol", 1e-8}});
  EXPECT_EQ(p.tolerance(1.0f, 1.0f), static_cast<float>(1e-8));
  p.create(json{{"atol", 0.5}, {"btol", 0.1}});
  EXPECT_EQ(p.tolerance(2.0f, 1.0f), 0.5f);
  p.create(json{{"atol", 0.0}, {"btol", 0.4}});
  EXPECT_EQ(p.tolerance(2.0f, 1.0f), 0.8f);
}

TEST(KrylovFrame, TableAndLogLines) {
  Mat<double> A = laplace1d<double>(4, Device(0, 0));
  Vec<double> b = vecOf<double>({1, 0, 0, 1}, Device(0, 0));
  for (int verb : {0, 1}) {
    for (int verbose : {0, 1}) {
      SCOPED_TRACE("verb " + std::to_string(verb) + " verbose " + std::to_string(verbose));
      Vec<double> x = constant<double>(4, 0.0, Device(0, 0));
      auto s = makeSolver<double>("SolverPCG", {{"verb", verb}, {"verbose", verbose}});
      int iters = 0;
      double relres = 0;
      LogCapture log;
      testing::internal::CaptureStdout();
      s->solve(A, b, x, iters, relres);
      const std::string out = testing::internal::GetCapturedStdout();
      int lines = 0;
      for (const auto& l : log.lines()) {
        if (l.file.find("src/operators/ParOperator") != std::string::npos) ++lines;
      }
      EXPECT_EQ(lines, verbose ? 2 + 3 + 1 : 0);  // head, rows 0..2, closing line
      if (verb) {
        EXPECT_EQ(out.rfind(
                      "======================== PCG =====================\n"
                      "Tolerances: atol=0, rtol=1e-08, btol=0\n"
                      "Iters   Resid. norm    Resid./resid0  Resid./rhs\n"
                      "-----   ------------   -------------  ------------\n"
                      "    0   1.414214e+00   1.000000e+00   1.000000e+00\n"
                      "    1   ",
                      0),
                  0u)
            << out;
        EXPECT_NE(out.find("\n    2   "), std::string::npos) << out;
      } else {
        EXPECT_EQ(out, "");
      }
    }
  }
}

}  // namespace
}  // namespace quarn
