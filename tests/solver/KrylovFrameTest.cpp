// The frame the Krylov solvers share, through PCG: keys, the zero right-hand
// side, the initial residual, the limit, the tolerance and the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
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
