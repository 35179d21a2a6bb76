// Every Krylov solver stops at the first residual norm that is not finite,
// with one log line naming the solver and the iteration and x as it stands;
// relres is what that x gives, not finite wherever b, x or the operator are
// not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;
using V = double;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A's products, with every element of the output not a number from product
// number `from` on (counted from 0).
class NanAfter : public CountingOperator<V> {
 public:
  NanAfter(Op<V>& A, int from) : CountingOperator<V>(A), from_(from) {}
  void aAxpby(V alpha, const Vec<V>& in, V beta, Vec<V>& out, Op<V>::AsyncMatVecObject* async) override {
    const bool spoil = products >= from_;
    CountingOperator<V>::aAxpby(alpha, in, beta, out, async);
    if (spoil) out.fill(kNaN);
  }

 private:
  int from_;
};

struct SolverCase {
  const char* display;
  const char* name;
  json params;
};

// Every Krylov solver, by its display name in the lines.
std::vector<SolverCase> krylovSolvers() {
  return {
      {"PCG", "SolverPCG", json::object()},
      {"BICGSTAB", "SolverBiCGSTAB", json::object()},
      {"FLGMRES_R", "SolverFLGMRES_R", json::object()},
      {"MINRES", "SolverMINRES", {{"algo", "standard"}}},
      {"MINRES", "SolverMINRES", {{"algo", "qlp"}}},
  };
}

struct Source {
  const char* what;
  std::vector<double> b;        // the first entries of b; the rest are 1
  int nanPrecondFrom;           // preconditioner call from which z is NaN (-1: never)
  int nanProductFrom;           // product from which A x is NaN (-1: never)
  bool atStart;                 // the initial residual is already not finite
};

TEST(SolverNonFinite, StopsAtTheFirstNonFiniteResidual) {
  const Source sources[] = {
      {"NaN in b", {kNaN}, -1, -1, true},
      {"infinity in b", {1, kInf}, -1, -1, true},
      {"preconditioner NaN from its third call", {}, 2, -1, false},
      {"operator NaN from its third product", {}, -1, 2, false},
  };
  const int n = 10;
  const Device host(0, 0);
  Mat<V> M = laplace1d<V>(n, host);
  for (const SolverCase& sc : krylovSolvers()) {
    for (const Source& src : sources) {
      SCOPED_TRACE(std::string(sc.name) + " " + sc.params.dump() + ": " + src.what);
      std::vector<double> bv(n, 1.0);
      for (std::size_t i = 0; i < src.b.size(); ++i) bv[i] = src.b[i];
      Vec<V> b = vecOf<V>(bv, host);
      const std::vector<double> x0 = {0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0.25};
      Vec<V> x = vecOf<V>(x0, host);
      NanAfter A(M, src.nanProductFrom < 0 ? std::numeric_limits<int>::max() : src.nanProductFrom);
      FunctionPrecond<V> P([&src](int call, const Vec<V>& r, Vec<V>& z) {
        r.deepCopy(z);
        if (src.nanPrecondFrom >= 0 && call >= src.nanPrecondFrom) z.fill(kNaN);
      });
      auto s = makeSolver<V>(sc.name, sc.params);
      int iters = -1;
      double relres = 0;
      LogCapture log;
      testing::internal::CaptureStdout();
      s->solve(P, A, b, x, iters, relres);
      testing::internal::GetCapturedStdout();
      std::vector<std::string> stops;
      for (const auto& l : log.lines()) {
        if (l.file.find("src/operators/ParOperator") != std::string::npos) stops.push_back(l.text);
      }
      ASSERT_EQ(stops.size(), 1u);
      EXPECT_EQ(stops[0].rfind(std::string(sc.display) + " iteration " + std::to_string(iters) +
                                   " gives the residual ",
                               0),
                0u)
          << stops[0];
      EXPECT_NE(stops[0].find(", solve stops"), std::string::npos) << stops[0];
      if (src.atStart) {
        EXPECT_FALSE(std::isfinite(relres)) << relres;
      } else {
        // A step that is not finite is not taken, and the solve returns the
        // best x it had: where every product after the second is NaN, the
        // start, measured before. relres is that x's (MINRES, whose
        // preconditioner here gives no norm, reports ||b - A x|| itself).
        ASSERT_TRUE(allFinite(x));
        if (src.nanProductFrom >= 0) EXPECT_EQ(valuesOf(x), x0);
        const double truth = trueRelres<V>(M, b, x);
        double bnorm = 0;
        for (double v : bv) bnorm += v * v;
        const double expected = std::string(sc.display) == "MINRES" ? truth * std::sqrt(bnorm) : truth;
        EXPECT_NEAR(relres, expected, 1e-12 * expected);
      }
      if (src.atStart) {
        EXPECT_EQ(iters, 0);
        EXPECT_EQ(valuesOf(x), x0);
      } else {
        EXPECT_GE(iters, 1);
        EXPECT_LE(iters, 3);
      }
    }
  }
}

template <class P>
class SolverNonFiniteStart : public TypedDeviceTest<P> {};
using StartValues = OnParityDevices<float, double>;
TYPED_TEST_SUITE(SolverNonFiniteStart, StartValues, DeviceTypeNames);

// A start x0 that is infinite in an unknown the matrix never reads, with b
// = A x0 over the stored entries: b - A x0 = 0 ends every solve before its
// first iteration, and it reports that x is not finite (relres NaN, one
// line) instead of a converged 0.
TYPED_TEST(SolverNonFiniteStart, AStartThatIsNotFiniteGivesNaN) {
  using W = typename TypeParam::Value;
  const Device& d = this->device();
  const int m = 12, n = m * m, free = 6;
  std::map<std::pair<int, int>, W> entries;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int row = i * m + j;
      entries[{row, row}] = W(4);
      if (j > 0) entries[{row, row - 1}] = W(-1);
      if (j + 1 < m) entries[{row, row + 1}] = W(-1);
      if (i > 0) entries[{row, row - m}] = W(-1);
      if (i + 1 < m) entries[{row, row + m}] = W(-1);
    }
  }
  for (int row = 0; row < n; ++row) entries.erase({row, free});
  Mat<W> A = fromEntries<W>(n, entries, d);
  std::vector<double> bv(n, 0.0), x0(n, 1.0);
  for (const auto& e : entries) bv[e.first.first] += static_cast<double>(e.second);
  x0[free] = kInf;
  const Vec<W> b = vecOf<W>(bv, d);
  for (const SolverCase& sc : krylovSolvers()) {
    SCOPED_TRACE(std::string(sc.name) + " " + sc.params.dump());
    Vec<W> x = vecOf<W>(x0, d);
    auto s = makeSolver<W>(sc.name, sc.params);
    int iters = -1;
    double relres = 0;
    LogCapture log;
    s->solve(A, b, x, iters, relres);
    EXPECT_EQ(iters, 0);
    EXPECT_TRUE(std::isnan(relres)) << relres;
    int said = 0;
    for (const auto& l : log.lines()) {
      said += l.text == std::string(sc.display) + " iteration 0 gives a solution that is not finite, solve stops";
    }
    EXPECT_EQ(said, 1);
  }
}

}  // namespace
}  // namespace quarn
