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

namespace {

// The small dense side of a cycle: the Hessenberg matrix (1-based; column n
// holds step n), the rotations that make it triangular, the rotated
// right-hand side g and the step coefficients y.
template <typename Value, typename Real>
struct LeastSquares {
  explicit LeastSquares(std::int64_t size)
      : m(size), H(static_cast<std::size_t>(size) * static_cast<std::size_t>(size)), c(size), g(size), y(size),
        s(size) {}
  Value& h(std::int64_t j, std::int64_t n) { return H[n * m + j]; }
  // Column n with the rotations of the steps before it applied.
  void rotatePrevious(std::int64_t n) {
    for (std::int64_t k = 1; k < n; ++k) {
      const Value a = h(k, n), bk = h(k + 1, n);
      h(k, n) = conj(c[k]) * a + s[k] * bk;
      h(k + 1, n) = -s[k] * a + c[k] * bk;
    }
  }
  // The rotation of step n, which takes hn = h(n + 1, n) out below a = h(n, n),
  // and the entry of g it moves below the triangle (the residual estimate).
  struct Rotation {
    Value c;
    Real s;
    Value gNext;
  };
  Rotation rotation(std::int64_t n, Value a, Real hn) const {
    Real rho = std::sqrt(real(conj(a) * a) + hn * hn);
    if (rho == Real(0)) rho = static_cast<Real>(1e-16);
    const Real sn = hn / rho;
    return Rotation{a / Value(rho), sn, -sn * g[n]};
  }
  // Keeps the rotation of step n and applies it to g and to column n.
  void accept(std::int64_t n, Value a, Real hn, const Rotation& rot) {
    c[n] = rot.c;
    s[n] = rot.s;
    g[n + 1] = rot.gNext;
    g[n] = conj(rot.c) * g[n];
    h(n, n) = conj(rot.c) * a + rot.s * hn;
  }
  // y of the first count steps by back substitution; g is consumed.
  void solveTriangle(std::int64_t count) {
    y[count] = g[count] / h(count, count);
    for (std::int64_t j = count - 1; j >= 1; --j) {
      for (std::int64_t l = 1; l <= j; ++l) g[l] -= h(l, j + 1) * y[j + 1];
      y[j] = g[j] / h(j, j);
    }
  }
  std::int64_t m;
  std::vector<Value> H, c, g, y;
  std::vector<Real> s;  // real: the rotations stay unitary for complex values
};

// r := the sum over k = 1 .. count of y[k] vectors(k).
template <typename Vector, typename Value, typename Pick>
void combine(const std::vector<Value>& y, std::int64_t count, Pick vectors, Vector& r) {
  Vector::axpby(y[1], vectors(1), Value(0), r);
  for (std::int64_t k = 2; k <= count; ++k) Vector::axpby(y[k], vectors(k), Value(1), r);
}

}  // namespace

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
  // ||b - A x|| of the current x where measured (at every cycle start and at
  // a convergence claim of the estimate), negative where not.
  Real trueRes = f.r0;
  if (maxIts >= 1) {
    // A cycle's Krylov directions cannot outnumber the rows: restart acts as
    // at most the global row count.
    const std::int64_t restartLen = std::min<std::int64_t>(restart, A.getRows());
    // Sized in 64 bits for the largest cycle the budget can use (no cycle
    // takes more than max_its steps); the host arrays come first, so a size
    // beyond memory fails before any vector is made.
    const std::int64_t m = std::min<std::int64_t>(restartLen + augk, maxIts) + 2;
    LeastSquares<Value, Real> ls(m);

    std::vector<Vector> V = Krylov::workVectors(A, m), Z = Krylov::workVectors(A, m - 1);
    std::vector<Vector> U = Krylov::workVectors(A, std::min(augk, maxIts));
    for (Vector& u : U) u.fill(Value(0));  // a slot no cycle wrote expands to nothing
    Vector& w = V[0];
    w.fill(Value(0));  // the first preconditioner output arrives cleared

    auto source = [&](std::int64_t n) -> Vector& { return n <= restartLen ? V[n] : U[n - restartLen - 1]; };
    bool notFiniteStep = false;
    bool warned = false;
    bool stalled = false;
    for (std::int64_t i = 0;; ++i) {
      const std::int64_t d = restartLen + std::min<std::int64_t>(augk, i);
      // r holds b - A x at every cycle start, and trueRes its norm.
      const Real beta = trueRes;
      res = beta;
      if (this->notFinite(its, res)) break;
      ls.g[1] = Value(beta);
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
          ls.h(k, n) = hk;
          Vector::axpby(-hk, V[k], Value(1), t);
        }
        const Real hn = Vector::normL2(t);
        ls.h(n + 1, n) = Value(hn);
        ls.rotatePrevious(n);
        const Value a = ls.h(n, n);
        if (hn == Real(0)) {
          // The basis cannot grow: the step still completes the least-squares
          // problem unless its diagonal vanished too.
          if (this->printsMessages()) {
            std::printf("%le happy break i=%d ", static_cast<double>(hn), static_cast<int>(n));
          }
          if (isZero(a)) {
            stalled = count == 0;
            break;
          }
        } else {
          Vector::scale(Value(Real(1) / hn), t);
        }
        const auto rot = ls.rotation(n, a, hn);
        const Real estimate = abs(rot.gNext);
        if (this->notFinite(its, estimate)) {
          // A step that is not finite is dropped, and the solve ends after
          // this cycle's update with that estimate.
          res = estimate;
          notFiniteStep = true;
          break;
        }
        ls.accept(n, a, hn, rot);
        res = estimate;
        this->logSolverStatus(its, res, res / f.r0, res / f.bnorm);
        this->printRow(its, res, f);
        count = n;
        if (res <= f.tol) break;
      }

      if (count >= 1) {
        // x gains the preconditioned directions; the unpreconditioned
        // correction fills the oldest augmentation slot.
        ls.solveTriangle(count);
        combine(ls.y, count, [&Z](std::int64_t k) -> Vector& { return Z[k]; }, r);
        Vector::axpby(Value(1), r, Value(1), x);
        combine(ls.y, count, source, r);
        r.deepCopy(U[i % augk]);
        trueRes = -1;
      }
      // A claim from the rotation estimate: when x does not bear it out, the
      // next cycle starts from the true residual in r.
      if (res <= f.tol && trueRes < 0 && !this->claimHolds(A, b, x, r, its, res, trueRes, f, warned)) {
        if (its >= maxIts) break;
        continue;
      }
      if (res <= f.tol) {
        if (this->verb > 0 && this->myrank == 0) {
          std::printf("GMRES iteration %d ||b-Ax||_2 = %e  rel.res %e\n", its, static_cast<double>(res),
                      static_cast<double>(res / f.r0));
        }
        break;
      }
      // A cycle whose first step broke down changed nothing: every later cycle
      // would repeat it.
      if (notFiniteStep || stalled || std::isnan(static_cast<double>(f.tol))) break;
      trueRes = Krylov::trueResidual(A, b, x, r);
      if (its >= maxIts) break;
    }
  }
  this->closeReport(A, b, x, r, its, res, trueRes, f, iters, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverFLGMRES_R_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverFLGMRES_R, SolverFLGMRES_R_T, int64_t, int32_t);

}  // namespace quarn
