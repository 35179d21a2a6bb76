// The progress lines of the relaxations and the solver list, per role, with
// "verbose" set.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/PrecondTesting.h"
#include "utils/Utils.h"

namespace quarn {
namespace {

using namespace test;

// The INFO lines whose source path holds source.
std::vector<std::string> linesFrom(const LogCapture& log, const std::string& source) {
  // Keeps only INFO lines and matches source as a substring of the file path, so one capture can
  // be split into a relaxation's own lines and the operator's solver lines.
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    if (line.severity == google::GLOG_INFO && line.file.find(source) != std::string::npos) texts.push_back(line.text);
  }
  return texts;
}

// The expected lines join this text to a logged prefix, so a double must format here as it does in
// the log.
template <class T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// T x = (3, 2, 3) on the host device; residualAfter yields the residual each progress line is
// expected to carry.
struct Fixture {
  Csr<double> A = tridiagonal<Csr<double>>(Device(0, 0));
  Vec<double> b = vec<double>({3, 2, 3}, Device(0, 0));
  // ||b - A x|| after k sweeps of component name from x = 0.
  double residualAfter(const std::string& name, int k) {
    // A fresh smoother per call, started from zero, so residualAfter(name, 2) is the residual
    // after two sweeps of one run rather than two more sweeps on top of an earlier call.
    auto s = make<Smoother<double>>(name, {{"nsweeps", k}});
    s->setup(A);
    auto x = vec<double>({0, 0, 0}, Device(0, 0));
    s->smooth(b, x);
    return Vec<double>::residual(A, x, b);
  }
};

TEST(ProgressLines, Relaxations) {
  Fixture f;
  for (const std::string kind : {"Jacobi", "SOR"}) {
    SCOPED_TRACE(kind);
    const std::string source = kind == "SOR" ? "src/precond/ParSmootherSOR" : "src/precond/ParSmootherJacobi";
    // r1 and r2 are the residuals after one and two sweeps from x = 0; the smooth and precondition
    // lines label them with sweep index 0 and 1.
    const double r1 = f.residualAfter("Smoother" + kind, 1), r2 = f.residualAfter("Smoother" + kind, 2);
    auto s = make<Solver<double>>("Solver" + kind, {{"nsweeps", 2}});
    s->verbose = 1;
    s->max_its = 2;
    // An unreachable rtol keeps both sweeps running, which is why iters comes out as max_its + 1 =
    // 3 below.
    s->rtol = 1e-30;
    s->setup(f.A);
    {
      LogCapture log;
      auto x = vec<double>({0, 0, 0}, Device(0, 0));
      // The solver object also serves the smoother role; a reference dynamic_cast throws
      // std::bad_cast if it does not.
      dynamic_cast<Smoother<double>&>(*s).smooth(f.b, x);
      EXPECT_EQ(linesFrom(log, source), (std::vector<std::string>{"smooth 0 " + text(r1), "smooth 1 " + text(r2)}));
    }
    {
      LogCapture log;
      // x starts at 5s, yet the expected residuals are those from x = 0, so precondition is held
      // to ignoring x's incoming values.
      auto x = vec<double>({5, 5, 5}, Device(0, 0));
      dynamic_cast<Precond<double>&>(*s).precondition(f.b, x);
      EXPECT_EQ(linesFrom(log, source),
                (std::vector<std::string>{"precondition 0 " + text(r1), "precondition 1 " + text(r2)}));
    }
    LogCapture log;
    auto x = vec<double>({0, 0, 0}, Device(0, 0));
    int iters = 0;
    double relres = 0;
    s->solve(f.A, f.b, x, iters, relres);
    EXPECT_EQ(iters, 3);
    const double bnorm = Vec<double>::normL2(f.b);
    if (kind == "Jacobi") {
      // Jacobi's own lines; no solver lines.
      EXPECT_EQ(linesFrom(log, source),
                (std::vector<std::string>{"solve 1 " + text(r1 / bnorm), "solve 2 " + text(r2 / bnorm)}));
      EXPECT_TRUE(linesFrom(log, "src/operators/ParOperator").empty());
    } else {
      // With x = 0 the initial residual is ||b||, so res_r0 and res_b divide by the same norm.
      const double r0 = bnorm;
      EXPECT_EQ(linesFrom(log, "src/operators/ParOperator"),
                (std::vector<std::string>{
                    "Begin solving using SOR", "iter        res          res_r0          res_b",
                    string_printf("1\t%e\t%e\t%e", r1, r1 / r0, r1 / bnorm),
                    string_printf("2\t%e\t%e\t%e", r2, r2 / r0, r2 / bnorm),
                    "Finish solving using SOR, iter/max_its 3/2, res_b " + text(r2 / bnorm)}));
      EXPECT_TRUE(linesFrom(log, source).empty());
    }
  }
}

// SOR with verbose -1 writes its sweep lines but not the solver lines.
TEST(ProgressLines, NegativeVerbose) {
  Fixture f;
  // With nsweeps 1 the single expected SOR line is the one from smooth; the solve adds no sweep
  // lines and no operator lines.
  auto s = make<Solver<double>>("SolverSOR", {{"verbose", -1}, {"nsweeps", 1}, {"max_its", 1}});
  s->setup(f.A);
  LogCapture log;
  auto x = vec<double>({0, 0, 0}, Device(0, 0));
  dynamic_cast<Smoother<double>&>(*s).smooth(f.b, x);
  int iters = 0;
  double relres = 0;
  s->solve(f.A, f.b, x, iters, relres);
  EXPECT_EQ(linesFrom(log, "src/precond/ParSmootherSOR").size(), 1u);
  EXPECT_TRUE(linesFrom(log, "src/operators/ParOperator").empty());
}

// The solver list: one status line per member run, counted from 0, and the
// closing line with iter 0.
TEST(ProgressLines, SolverList) {
  Fixture f;
  // Each member is a one-sweep SOR solver and the second continues from the first's x, so the
  // status lines carry r1 then r2.
  const json member = {{"solver_type", "SolverSOR"}, {"SolverSOR_params", {{"max_its", 1}}}};
  auto list = make<Solver<double>>("SolverList", {member, member});
  list->verbose = 1;
  list->setup(f.A);
  LogCapture log;
  auto x = vec<double>({0, 0, 0}, Device(0, 0));
  int iters = -1;
  double relres = 0;
  list->solve(f.A, f.b, x, iters, relres);
  const double bnorm = Vec<double>::normL2(f.b);
  const double r1 = f.residualAfter("SmootherSOR", 1), r2 = f.residualAfter("SmootherSOR", 2);
  EXPECT_EQ(linesFrom(log, "src/operators/ParOperator"),
            (std::vector<std::string>{"Begin solving using SolverList", "iter        res          res_r0          res_b",
                                      string_printf("0\t%e\t%e\t%e", r1, r1 / bnorm, r1 / bnorm),
                                      string_printf("1\t%e\t%e\t%e", r2, r2 / bnorm, r2 / bnorm),
                                      "Finish solving using SolverList, iter/max_its 0/2000, res_b " +
                                          text(r2 / bnorm)}));
}

}  // namespace
}  // namespace quarn
