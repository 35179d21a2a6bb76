#include "solver/SolverFLGMRES_R.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::readKeysBeforeVerb(const nlohmann::json& params) {
  if (params.contains("restart")) restart = readInt(params, "restart");
  if (params.contains("augk")) augk = readInt(params, "augk");
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator& A, const Vector& b,
                                                              Vector& x, int& iters, double& relres) {
  typename Krylov::SolveState f;
  const int maxIts = this->max_its;
  if (restart < 1) restart = maxIts < std::numeric_limits<int>::max() ? maxIts + 1 : maxIts;
  if (augk < 1) augk = 2;
  if (this->zeroRightHandSide(b, x, f, iters, relres)) return;

  Vector r = Krylov::workVector(A);
  b.deepCopy(r);
  if (!(Vector::normL1(x) == Real(0))) A.aAxpby(Value(-1), x, Value(1), r, nullptr);
  f.r0 = Vector::normL2(r);
  f.tol = this->tolerance(f.bnorm, f.r0);
  this->openReport("======================= FLGMRES ===================", f);

  int its = 0;
  Real res = f.r0;
  if (maxIts >= 1) {
    // Sized in 64 bits for the largest cycle the budget can use (no cycle
    // takes more than max_its steps); the host arrays come first, so a size
    // beyond memory fails before any vector is made.
    const std::int64_t m = std::min<std::int64_t>(std::int64_t{restart} + augk, maxIts) + 2;
    const std::int64_t slots = std::min(augk, maxIts);
    std::vector<Value> H(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
    std::vector<Value> c(m), g(m), y(m);
    std::vector<Real> s(m);  // real: the rotations stay unitary for complex values
    auto h = [&H, m](std::int64_t j, std::int64_t n) -> Value& { return H[n * m + j]; };

    std::vector<Vector> V, Z, U;
    V.reserve(m);
    Z.reserve(m - 1);
    U.reserve(slots);
    for (std::int64_t k = 0; k < m; ++k) V.push_back(Krylov::workVector(A));
    for (std::int64_t k = 0; k + 1 < m; ++k) Z.push_back(Krylov::workVector(A));
    for (std::int64_t k = 0; k < slots; ++k) {
      U.push_back(Krylov::workVector(A));
      U.back().fill(Value(0));  // a slot no cycle wrote expands to nothing
    }
    Vector& w = V[0];
    w.fill(Value(0));  // the first preconditioner output arrives cleared

    const std::int64_t restartLen = restart;
    auto source = [&](std::int64_t n) -> Vector& { return n <= restartLen ? V[n] : U[n - restartLen - 1]; };
    bool notANumber = false;
    for (std::int64_t i = 0;; ++i) {
      const std::int64_t d = restartLen + std::min<std::int64_t>(augk, i);
      const Real beta = Vector::normL2(r);
      res = beta;
      g[1] = Value(beta);
      if (!(beta == Real(0))) Vector::axpby(Value(Real(1) / beta), r, Value(0), V[1]);
      std::int64_t count = 0;
      while (count < d) {
        if (!(res > f.tol) || its >= maxIts) break;
        const std::int64_t n = count + 1;
        ++its;
        P.precondition(source(n), w);
        Vector& t = V[n + 1];
        A.aAxpby(Value(1), w, Value(0), t, nullptr);
        w.deepCopy(Z[n]);
        for (std::int64_t k = 1; k <= n; ++k) {
          const Value hk = Vector::dot(V[k], t);
          h(k, n) = hk;
          Vector::axpby(-hk, V[k], Value(1), t);
        }
        const Real hn = Vector::normL2(t);
        h(n + 1, n) = Value(hn);
        for (std::int64_t k = 1; k < n; ++k) {
          const Value a = h(k, n), bk = h(k + 1, n);
          h(k, n) = conj(c[k]) * a + s[k] * bk;
          h(k + 1, n) = -s[k] * a + c[k] * bk;
        }
        const Value a = h(n, n);
        if (hn == Real(0)) {
          // The basis cannot grow: the step still completes the least-squares
          // problem unless its diagonal vanished too.
          if (this->printsMessages()) {
            std::printf("%le happy break i=%d ", static_cast<double>(hn), static_cast<int>(n));
          }
          if (isZero(a)) break;
        } else {
          Vector::scale(Value(Real(1) / hn), t);
        }
        Real rho = std::sqrt(real(conj(a) * a) + hn * hn);
        if (rho == Real(0)) rho = static_cast<Real>(1e-16);
        const Value cn = a / Value(rho);
        const Real sn = hn / rho;
        const Value gNext = -sn * g[n];
        const Real estimate = abs(gNext);
        if (std::isnan(static_cast<double>(estimate))) {
          // A step that is not a number is dropped, and the solve ends after
          // this cycle's update.
          notANumber = true;
          break;
        }
        c[n] = cn;
        s[n] = sn;
        g[n + 1] = gNext;
        g[n] = conj(cn) * g[n];
        h(n, n) = conj(cn) * a + sn * hn;
        res = estimate;
        this->logSolverStatus(its, res, res / f.r0, res / f.bnorm);
        this->printRow(its, res, f);
        count = n;
        if (res <= f.tol) break;
      }

      if (count >= 1) {
        y[count] = g[count] / h(count, count);
        for (std::int64_t j = count - 1; j >= 1; --j) {
          for (std::int64_t l = 1; l <= j; ++l) g[l] -= h(l, j + 1) * y[j + 1];
          y[j] = g[j] / h(j, j);
        }
        Vector::axpby(y[1], Z[1], Value(0), r);
        for (std::int64_t k = 2; k <= count; ++k) Vector::axpby(y[k], Z[k], Value(1), r);
        Vector::axpby(Value(1), r, Value(1), x);
        Vector::axpby(y[1], source(1), Value(0), r);
        for (std::int64_t k = 2; k <= count; ++k) Vector::axpby(y[k], source(k), Value(1), r);
        r.deepCopy(U[i % augk]);
      }
      if (res <= f.tol) {
        if (this->verb > 0 && this->myrank == 0) {
          std::printf("GMRES iteration %d ||b-Ax||_2 = %e  rel.res %e\n", its, static_cast<double>(res),
                      static_cast<double>(res / f.r0));
        }
        break;
      }
      if (notANumber || std::isnan(static_cast<double>(res)) || std::isnan(static_cast<double>(f.tol))) break;
      b.deepCopy(r);
      A.aAxpby(Value(-1), x, Value(1), r, nullptr);
      if (its >= maxIts) break;
    }
  }
  this->closeReport(its, res, f, iters, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverFLGMRES_R_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverFLGMRES_R, SolverFLGMRES_R_T, int64_t, int32_t);

}  // namespace quarn
