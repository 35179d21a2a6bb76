// Numerical breakdowns of the Krylov solvers: each row asserts the outputs, the
// message on standard output, a finite x and a bounded loop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;
using V = double;

// z = (-r1, r0): (r, z) = 0 for two-element vectors.
FunctionPrecond<V> rotating(int onlyFirstCalls) {
  return FunctionPrecond<V>([onlyFirstCalls](int call, const Vec<V>& r, Vec<V>& z) {
    const std::vector<V> rv = valuesOf(r);
    if (call < onlyFirstCalls) {
      vec<V>({-rv[1], rv[0]}, r.getDevice()).deepCopy(z);
    } else {
      r.deepCopy(z);
    }
  });
}

// The identity, except a zero output on call number `call`.
FunctionPrecond<V> zeroOnCall(int zeroCall) {
  return FunctionPrecond<V>([zeroCall](int call, const Vec<V>& r, Vec<V>& z) {
    r.deepCopy(z);
    if (call == zeroCall) z.fill(0);
  });
}

struct Row {
  const char* what;
  const char* solver;
  json params;
  std::function<Mat<V>(const Device&)> matrix;
  std::vector<double> b, x0;
  std::function<std::unique_ptr<Precond<V>>()> precond;  // null: the identity
  int iters;                     // -1: not compared
  double relres;                 // NaN: not compared
  std::vector<double> x;         // empty: not compared
  const char* output;            // the whole standard output (null: not compared)
  // The iteration whose x the closing line says the solve returns (-1: a
  // converged solve, no such line): a breakdown names the iterate before.
  int returnedAt;
};

std::unique_ptr<Precond<V>> own(FunctionPrecond<V> p) { return std::make_unique<FunctionPrecond<V>>(std::move(p)); }

const double kAny = std::numeric_limits<double>::quiet_NaN();

std::vector<Row> rows() {
  auto skew = [](const Device& d) { return fromDense<V>(2, {0, 1, -1, 0}, d); };
  auto identity2 = [](const Device& d) { return diagonal<V>({1, 1}, d); };
  auto diag10 = [](const Device& d) { return diagonal<V>({1, 0}, d); };
  auto minusIdentity = [] { return own(scaling<V>([](int) { return -1.0; })); };
  return {
      {"PCG (p, Ap) = 0", "SolverPCG", nullptr, skew, {1, 2}, {0, 0}, nullptr, 1, 1, {0, 0},
       "src/solver/SolverPCG:106, Warning! the matrix may not be SPD.\n", 0},
      {"PCG (r, z) = 0 found in iteration 2", "SolverPCG", nullptr, identity2, {1, 0}, {0, 0},
       [] { return own(rotating(1)); }, 2, 1, {0, 0},
       "src/solver/SolverPCG:93, Warning! the matrix may not be SPD.\n", 1},
      {"BiCGSTAB on I: s = 0", "SolverBiCGSTAB", nullptr, identity2, {1, 2}, {0, 0}, nullptr, 1, 0, {1, 2},
       "bicgstab: ||s|| is too small: 0.000000e+00, terminated.\n", -1},
      {"BiCGSTAB (r_hat, v) = 0", "SolverBiCGSTAB", nullptr, skew, {1, 2}, {0, 0}, nullptr, 1, 1, {0, 0},
       "bicgstab: method failed.!\n", 0},
      {"BiCGSTAB (t, t) = 0", "SolverBiCGSTAB", nullptr, [](const Device& d) { return diagonal<V>({1, 2}, d); },
       {1, 1}, {0, 0}, [] { return own(zeroOnCall(1)); }, 1, 1, {0, 0}, "bicgstab: method failed.!\n", 0},
      {"GMRES on 3I: x = b / 3 in one step", "SolverFLGMRES_R", nullptr,
       [](const Device& d) { return diagonal<V>({3, 3, 3}, d); }, {1, 0, 0}, {0, 0, 0}, nullptr, 1, 0,
       {1.0 / 3, 0, 0}, "0.000000e+00 happy break i=1 ", -1},
      // The first step breaks down with nothing to keep: a second cycle would
      // repeat it, so the solve ends after one step instead of spending max_its.
      {"GMRES on diag(0, 1), b = e1", "SolverFLGMRES_R", {{"max_its", 5}},
       [](const Device& d) { return diagonal<V>({0, 1}, d); }, {1, 0}, {0, 0}, nullptr, 1, 1, {0, 0},
       "0.000000e+00 happy break i=1 ", 0},
      {"GMRES with a NaN preconditioner", "SolverFLGMRES_R", nullptr, identity2, {1, 2}, {0.5, 0},
       [] { return own(nanPrecond<V>()); }, 1, kAny, {0.5, 0}, "", 0},
      {"MINRES on diag(1, 0): rho1 = 0", "SolverMINRES", nullptr, diag10, {0, 1}, {0, 0}, nullptr, 1, 1, {0, 0},
       "Detected indefinite operator 0 tolerance 1.09476e-47\n", 0},
      // Inside the loop the tolerance on r'z is eps^3 p^2 for p^2 = ||A u||_P^2
      // (beta_prev^2 + alpha^2 + beta^2), here 9 eps^3: r = 0 after one
      // step, and the true residual confirms x.
      {"MINRES on 3 I: r' z = 0 in iteration 1", "SolverMINRES", nullptr,
       [](const Device& d) { return diagonal<V>({3, 3}, d); }, {1, 2}, {0, 0}, nullptr, 1, 0, {1.0 / 3, 2.0 / 3},
       "Possible indefinite operator 0 tolerance 9.85288e-47\n", -1},
      // The tolerance is eps^3 ||r|| ||z||, here eps^3 5.
      {"MINRES with P = -I", "SolverMINRES", nullptr, identity2, {1, 2}, {0, 0}, minusIdentity, 0, std::sqrt(5.0),
       {0, 0}, "Detected indefinite operator -5 tolerance 5.47382e-47\n", 0},
      {"QLP on diag(1, 1e-9)", "SolverMINRES", {{"algo", "qlp"}},
       // Well within the bound: QLP's own test of its relative residual
       // ends the solve at x = (1, 1e9), to the digits that test asks for.
       [](const Device& d) { return diagonal<V>({1, 1e-9}, d); }, {1, 1}, {0, 0}, nullptr, 2, NAN, {}, "", -1},
      {"QLP on diag(1, 0): x stays x0", "SolverMINRES", {{"algo", "qlp"}}, diag10, {1, 1}, {1, 0}, nullptr, 1, 1,
       {1, 0}, "", 0},
      // The one iteration adds no coordinate: x is x0, the iterate before.
      {"QLP on diag(1, 0), b = e2", "SolverMINRES", {{"algo", "qlp"}}, diag10, {0, 1}, {0, 0}, nullptr, 1, 1, {0, 0},
       "", 0},
      {"MINRES with rtol 0 and b = 0", "SolverMINRES", {{"rtol", 0.0}}, identity2, {0, 0}, {0, 0}, nullptr, 0, 0,
       {0, 0}, "", -1},
      {"QLP with rtol 0 and an exact guess", "SolverMINRES", {{"rtol", 0.0}, {"algo", "qlp"}}, identity2, {1, 2},
       {1, 2}, nullptr, 0, 0, {1, 2}, "", -1},
      {"QLP with P = -I", "SolverMINRES", {{"algo", "qlp"}}, identity2, {1, 2}, {0, 0}, minusIdentity, 0,
       std::sqrt(5.0), {0, 0}, "", 0},
      // A preconditioner that maps the first residual to zero (as an empty
      // list would leave it) solves nothing: relres is ||b - A x||, not 0.
      {"MINRES with P r0 = 0", "SolverMINRES", nullptr, identity2, {1, 2}, {0, 0},
       [] { return own(zeroOnCall(0)); }, 0, std::sqrt(5.0), {0, 0},
       "Detected a zero preconditioned residual for the residual norm 2.23607\n", 0},
      {"QLP with P r0 = 0", "SolverMINRES", {{"algo", "qlp"}}, identity2, {1, 2}, {0, 0},
       [] { return own(zeroOnCall(0)); }, 0, std::sqrt(5.0), {0, 0},
       "Detected a zero preconditioned residual for the residual norm 2.23607\n", 0},
  };
}

class SolverBreakdown : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverBreakdown);

TEST_P(SolverBreakdown, Table) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    Mat<V> A = row.matrix(device());
    Vec<V> b = vecOf<V>(row.b, device());
    Vec<V> x = vecOf<V>(row.x0, device());
    json params = row.params.is_null() ? json::object() : row.params;
    auto s = makeSolver<V>(row.solver, params);
    int iters = -7;
    double relres = -7;
    LogCapture log;
    testing::internal::CaptureStdout();
    if (row.precond) {
      auto P = row.precond();
      s->solve(*P, A, b, x, iters, relres);
    } else {
      s->solve(A, b, x, iters, relres);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (row.output) EXPECT_EQ(out, row.output);
    if (row.iters >= 0) EXPECT_EQ(iters, row.iters);
    EXPECT_EQ(returnedAt(log), row.returnedAt);
    EXPECT_GE(iters, 0);
    const int limit = params.contains("max_its") ? params["max_its"].get<int>() : 1000;
    EXPECT_LE(iters, std::max(limit, 1));
    if (!std::isnan(row.relres)) EXPECT_NEAR(relres, row.relres, 1e-12);
    EXPECT_TRUE(allFinite(x));
    if (!row.x.empty()) {
      const std::vector<V> got = valuesOf(x);
      for (std::size_t i = 0; i < row.x.size(); ++i) EXPECT_NEAR(got[i], row.x[i], 1e-12) << i;
    }
  }
}

}  // namespace
}  // namespace quarn
