// The behaviour every solver shares: the common keys, the default
// preconditioner and the progress lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "mat/ParMatrix.h"
#include "operators/ParOperatorIdentity.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"

namespace quarn {
namespace {

using Vec = ParMatrixT<double, long, int>;
using Solver = ParSolverT<double, long, int>;

// A solver whose solve applies the preconditioner once and counts.
class CountingSolver : public Solver {
 public:
  using Solver::solve;
  int solves = 0;
  void setup(const Operator&) override {}
  void solve(Preconditioner& P, Operator&, const Vec& b, Vec& x, int&, double&) override {
    ++solves;
    P.precondition(b, x);
  }
};

// Each case pairs a parameter text with the verbose, rtol and max_its that create must leave.
// Inputs that are not objects (null, an array, a number) keep the defaults 0, 1e-8 and 2000.
TEST(SolverBase, CreateReadsTheCommonKeys) {
  struct Case {
    const char* params;
    int verbose;
    double rtol;
    int max_its;
  };
  // {"max_its": 2.9} expects 2, so a fractional number is truncated toward zero. true for verbose
  // reads as 1, and an unknown key such as "other" is ignored without error.
  const Case cases[] = {
      {"null", 0, 1e-8, 2000},
      {"[1, 2]", 0, 1e-8, 2000},
      {"3", 0, 1e-8, 2000},
      {R"({"verbose": true})", 1, 1e-8, 2000},
      {R"({"max_its": 2.9, "rtol": 1e-3})", 0, 1e-3, 2},
      {R"({"verbose": 2, "rtol": 5, "max_its": -7, "other": "x"})", 2, 5, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    CountingSolver s;
    // create must return 0 and store the given name whatever the parameters hold.
    EXPECT_EQ(s.create(json::parse(c.params), "SolverX"), 0);
    EXPECT_EQ(s.name, "SolverX");
    EXPECT_EQ(s.verbose, c.verbose);
    EXPECT_EQ(s.rtol, c.rtol);
    EXPECT_EQ(s.max_its, c.max_its);
  }
}

TEST(SolverBase, CreateRefusesWrongTypesAndIntsBeyondInt) {
  // Both inputs fail at rtol, first as a boolean and then as a string. The catch checks error id
  // 302 and that the message quotes the key.
  for (const char* params : {R"({"verbose": 1, "rtol": true, "max_its": 5})", R"({"verbose": 1, "rtol": "small"})"}) {
    SCOPED_TRACE(params);
    CountingSolver s;
    try {
      s.create(json::parse(params), "SolverX");
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
      EXPECT_NE(std::string(e.what()).find("\"rtol\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.verbose, 0);  // read before the failing key, but not assigned
    EXPECT_EQ(s.rtol, 1e-8);
    EXPECT_EQ(s.max_its, 2000);
    // name stays empty as well, so create assigns no member at all when any key is refused, not
    // even the name.
    EXPECT_EQ(s.name, "");
  }
  // The cases are an integer above the int range, the same size written as a double, one below the
  // int minimum, and a huge double for verbose. Each must raise invalid_argument naming its key.
  for (const char* params : {R"({"max_its": 5000000000})", R"({"max_its": 5e9})", R"({"max_its": -2147483649})",
                             R"({"verbose": 1e300})"}) {
    SCOPED_TRACE(params);
    CountingSolver s;
    try {
      s.create(json::parse(params), "SolverX");
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.find("max_its") != std::string::npos || what.find("verbose") != std::string::npos) << what;
    }
    EXPECT_EQ(s.max_its, 2000);
    EXPECT_EQ(s.verbose, 0);
  }
  // A refusal names key and value and assigns nothing, whichever key fails.
  const struct {
    const char* params;
    const char* named;
    bool typeError;
  } refusals[] = {
      {R"({"verbose": 3, "rtol": 0.5, "max_its": "many"})", R"("max_its": "many")", true},
      {R"({"verbose": 3, "rtol": 0.5, "max_its": 1e10})", R"("max_its": 10000000000.0)", false},
      {R"({"verbose": [1], "rtol": 0.5, "max_its": 9})", R"("verbose": [1])", true},
      {R"({"verbose": 3, "rtol": null, "max_its": 9})", R"("rtol": null)", true},
  };
  // typeError says which exception the case expects. Either way the message must quote key and
  // value as the parser prints them, e.g. 1e10 shows as 10000000000.0.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.params);
    CountingSolver s;
    try {
      s.create(json::parse(r.params), "SolverX");
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      EXPECT_TRUE(r.typeError) << e.what();
      EXPECT_EQ(e.id, 302);
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(r.typeError) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.verbose, 0);
    EXPECT_EQ(s.rtol, 1e-8);
    EXPECT_EQ(s.max_its, 2000);
    EXPECT_EQ(s.name, "");
  }
  // The bounds themselves are accepted: 2147483647.5 truncates to the int maximum, and -2147483648
  // is the int minimum exactly.
  CountingSolver edge;
  edge.create(json::parse(R"({"max_its": 2147483647.5, "verbose": -2147483648})"), "S");
  EXPECT_EQ(edge.max_its, 2147483647);
  EXPECT_EQ(edge.verbose, -2147483648);
}

// The lines of this file's source, at INFO.
std::vector<std::string> solverLines(const test::LogCapture& log) {
  // Keeps INFO lines from files whose path contains src/operators/ParOperator, so log lines from
  // other sources stay out of the comparison.
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    if (line.severity == google::GLOG_INFO && line.file.find("src/operators/ParOperator") != std::string::npos) {
      texts.push_back(line.text);
    }
  }
  return texts;
}

void logOneSolve(Solver& s) {
  // Fixed numbers make the expected text exact. Residuals print in six-digit scientific form, and
  // the final res_b prints as given.
  s.beginSolve();
  s.logSolverStatus(0, 2.0, 1.0, 0.5);
  s.finishSolve(2000, 37, 8.43e-09);
}

TEST(SolverBase, ProgressLines) {
  CountingSolver s;
  s.create(json::parse(R"({"verbose": 1})"), "SolverPCG");
  {
    test::LogCapture log;
    logOneSolve(s);
    EXPECT_EQ(solverLines(log), (std::vector<std::string>{
                                    "Begin solving using SolverPCG",
                                    "iter        res          res_r0          res_b",
                                    "0\t2.000000e+00\t1.000000e+00\t5.000000e-01",
                                    "Finish solving using SolverPCG, iter/max_its 37/2000, res_b 8.43e-09",
                                }));
  }
  // verbose 0 must silence the begin, status and finish lines alike.
  s.verbose = 0;
  {
    test::LogCapture log;
    logOneSolve(s);
    EXPECT_TRUE(log.lines().empty());
  }
  // At rank 1 nothing is written, even with verbose raised to 3.
  s.verbose = 3;
  s.myrank = 1;
  {
    test::LogCapture log;
    logOneSolve(s);
    EXPECT_TRUE(log.lines().empty());
  }
}

// solve is called without a preconditioner, so the base class supplies one. The second call must
// reuse it: the pointer is unchanged, and only one createInstance line for PrecondIdentity is
// logged.
TEST(SolverBase, DefaultPreconditionerIsCreatedOnce) {
  CountingSolver s;
  ParOperatorIdentityT<double, long, int> A;
  Vec b(2, 1, Device(0, 0), 0x44000000), x;
  b.fill(3);
  int iter = 4;
  double relres = 0.5;
  test::LogCapture log;
  s.solve(A, b, x, iter, relres);
  const auto first = s.precond;
  ASSERT_TRUE(first);
  s.solve(A, b, x, iter, relres);
  EXPECT_EQ(s.precond, first);
  EXPECT_EQ(s.solves, 2);
  // x entered empty, so its two rows come from the preconditioner shaping it after b.
  EXPECT_EQ(x.getRows(), 2);
  int creations = 0;
  for (const auto& line : log.lines()) {
    if (line.text.find("createInstance: name PrecondIdentity") != std::string::npos) ++creations;
  }
  EXPECT_EQ(creations, 1);
}

}  // namespace
}  // namespace quarn
