// Every solver name creates a working solver from JSON in each factory it is
// registered in, and solves through the form without preconditioner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "solver/SolverBiCGSTAB.h"
#include "solver/SolverFLGMRES_R.h"
#include "solver/SolverGaussElimination.h"
#include "solver/SolverMINRES.h"
#include "solver/SolverPCG.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

// For each name, builds the solver twice from a config JSON, once with no "<name>_params" key and
// once with {"verbose": 0} under it, then solves the 8-row 1-D Laplacian with b of ones from x =
// 0.
template <class V>
void solvesByName(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const json& params : {json(nullptr), json{{"verbose", 0}}}) {
      json config = {{"solver_type", name}};
      // The null params case adds no params key at all, so the factory gets only "solver_type".
      if (!params.is_null()) config[name + "_params"] = params;
      auto s = Solver<V>::getFactory().createInstance(config);
      // ASSERT ends this call of solvesByName, so one missing name skips the names after it.
      ASSERT_TRUE(s);
      Mat<V> A = laplace1d<V>(8, Device(0, 0));
      Vec<V> b = constant<V>(8, V(1), Device(0, 0)), x = constant<V>(8, V(0), Device(0, 0));
      int iters = -1;
      double relres = -1;
      s->solve(A, b, x, iters, relres);
      EXPECT_GE(iters, 1);
      // Checks the x itself through trueRelres rather than the relres the solver reported, which
      // stays unchecked here.
      EXPECT_LT(trueRelres<V>(A, b, x), 1e-3);
    }
  }
}

TEST(SolverRegistration, EveryNameInEveryFactory) {
  const std::vector<std::string> all = {"SolverPCG", "SolverBiCGSTAB", "SolverFLGMRES_R", "SolverGauss"};
  std::vector<std::string> real = all;
  // MINRES is run only for float and double; both complex types get just the four names in all.
  real.push_back("SolverMINRES");
  solvesByName<float>(real);
  solvesByName<double>(real);
  solvesByName<Complex<float>>(all);
  solvesByName<Complex<double>>(all);
}

// Each class keeps the solve without preconditioner callable on itself.
template <class S>
void solvesWithoutPreconditioner() {
  // The class is constructed directly, without the factory, so its defaults apply.
  S s;
  Mat<double> A = laplace1d<double>(4, Device(0, 0));
  Vec<double> b = constant<double>(4, 1.0, Device(0, 0)), x = constant<double>(4, 0.0, Device(0, 0));
  int iters = -1;
  double relres = -1;
  s.solve(A, b, x, iters, relres);
  // The solve without a preconditioner is expected to leave the solver's precond member set.
  EXPECT_TRUE(s.precond);
  EXPECT_LT(trueRelres<double>(A, b, x), 1e-6);
}

TEST(SolverRegistration, EachClassSolvesWithoutPreconditioner) {
  solvesWithoutPreconditioner<SolverPCG_T<double, long, int>>();
  solvesWithoutPreconditioner<SolverBiCGSTAB_T<double, long, int>>();
  solvesWithoutPreconditioner<SolverFLGMRES_R_T<double, long, int>>();
  solvesWithoutPreconditioner<SolverMINRES_T<double, long, int>>();
  solvesWithoutPreconditioner<SolverGaussElimination_T<double, long, int>>();
}

// Checks verbose output on stdout and the log lines written from src/operators/ParOperator.
TEST(SolverOutput, BannersAndClosingLines) {
  struct Case {
    const char* name;
    const char* banner;
    const char* display;
    const char* tail;  // printed after the last row
  };
  const Case cases[] = {
      {"SolverBiCGSTAB", "======================== BiCGstab =====================\n", "BICGSTAB", ""},
      {"SolverFLGMRES_R", "======================= FLGMRES ===================\n", "FLGMRES_R", "GMRES iteration "},
  };
  // upwind1d is not symmetric, so only the two solvers that do not need symmetry are run.
  Mat<double> A = upwind1d<double>(6, Device(0, 0));
  Vec<double> b = constant<double>(6, 1.0, Device(0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec<double> x = constant<double>(6, 0.0, Device(0, 0));
    auto s = makeSolver<double>(c.name, {{"verb", 1}, {"verbose", 1}});
    int iters = 0;
    double relres = 0;
    LogCapture log;
    testing::internal::CaptureStdout();
    s->solve(A, b, x, iters, relres);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind(s, 0) == 0 means the output starts with the banner, then the default tolerances, which
    // the params given here do not change.
    EXPECT_EQ(out.rfind(std::string(c.banner) + "Tolerances: atol=0, rtol=1e-08, btol=0\n", 0), 0u) << out;
    // The last row's iteration number is right-aligned in five columns and followed by three
    // spaces; for iters = 7 this is a newline, four spaces, "7" and three spaces.
    const std::string last = "\n" + std::string(5 - std::to_string(iters).size(), ' ') + std::to_string(iters) + "   ";
    EXPECT_NE(out.find(last), std::string::npos) << out;
    // The tail is searched only from the last row on, so it must come after it; the empty tail of
    // BiCGSTAB always matches.
    EXPECT_NE(out.find(c.tail, out.find(last)), std::string::npos) << out;
    std::vector<std::string> texts;
    for (const auto& l : log.lines()) {
      if (l.file.find("src/operators/ParOperator") != std::string::npos) texts.push_back(l.text);
    }
    // Besides one line per iteration there are four more lines, of which only the first and the
    // last are checked.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(iters) + 4);
    EXPECT_EQ(texts.front(), std::string("Begin solving using ") + c.display);
    EXPECT_EQ(texts.back().rfind(std::string("Finish solving using ") + c.display + ", iter/max_its " +
                                     std::to_string(iters) + "/1000, res_b ",
                                 0),
              0u)
        << texts.back();
  }
}

}  // namespace
}  // namespace quarn
