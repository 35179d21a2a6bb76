// MINRES: the keys, the two iterations against each other, the limits, the
// QLP table, and the context driven directly.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace quarn
