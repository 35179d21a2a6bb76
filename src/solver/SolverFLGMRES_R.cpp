#include "solver/SolverFLGMRES_R.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernels/ValueOps.h"
#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

namespace {

// sqrt(|a|^2 + hn^2) without overflow or underflow where it is representable;
// bit for bit the plain formula where the squares are normal numbers.
template <typename Real>
Real hypotenuse(const Complex<Real>& a, Real hn) {
  return vops::scaledHypot(a.re, a.im, hn);
}
template <typename Real>
Real hypotenuse(Real a, Real hn) {
  return vops::scaledHypot(a, hn);
}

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
    Real rho = hypotenuse(a, hn);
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

// The cycles of one solve: the Krylov, preconditioned and augmentation
// vectors and the small least-squares problem, sized once for the largest
// cycle the budget can use.
template <typename Value, typename GlobalIndex, typename LocalIndex>
class SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::Cycles {
 public:
  using SolveState = typename Krylov::SolveState;

  // A cycle's Krylov directions cannot outnumber the rows: restart acts as at
  // most the global row count. Sized in 64 bits; the host arrays come first,
  // so a size beyond memory fails before any vector is made.
  Cycles(SolverFLGMRES_R_T& s, Preconditioner& P, Operator& A, const Vector& b, Vector& x, Vector& r,
         SolveState& f)
      : s_(s), P_(P), A_(A), b_(b), x_(x), r_(r), f_(f),
        restartLen_(std::min<std::int64_t>(s.restart, A.getRows())),
        ls_(std::min<std::int64_t>(restartLen_ + s.augk, s.max_its) + 2),
        V_(Krylov::workVectors(A, ls_.m)), Z_(Krylov::workVectors(A, ls_.m - 1)),
        U_(Krylov::workVectors(A, std::min(s.augk, s.max_its))), w_(V_[0]) {
    for (Vector& u : U_) u.fill(Value(0));  // a slot no cycle wrote expands to nothing
    w_.fill(Value(0));                      // the first preconditioner output arrives cleared
  }

  // Runs cycles from r = b - A x (of norm trueRes) until the solve ends;
  // returns ||b - A x|| of the final x where measured, negative where not.
  Real run(Real trueRes);

  int its = 0;        // Arnoldi steps done
  Real res = 0;       // the latest residual estimate

 private:
  // How a cycle's step ends.
  enum class Step { kNext, kBrokeDown, kNotFinite };
  // Arnoldi step n of cycle i, with the rotation that adds it to the
  // least-squares problem.
  Step arnoldi(std::int64_t n);
  // x gains the preconditioned directions of count steps; the unpreconditioned
  // correction fills the oldest augmentation slot (r is its work vector).
  void update(std::int64_t i, std::int64_t count);
  Vector& source(std::int64_t n) { return n <= restartLen_ ? V_[n] : U_[n - restartLen_ - 1]; }
  // max ||A z_j|| / ||z_j|| over the preconditioned directions z_j of the
  // cycle's count steps, a lower bound on ||A||: A z_j = V h_j, and the
  // rotations keep the norm of each column h_j.
  Real normALowerBound(std::int64_t count);

  SolverFLGMRES_R_T& s_;
  Preconditioner& P_;
  Operator& A_;
  const Vector& b_;
  Vector& x_;
  Vector& r_;
  SolveState& f_;
  const std::int64_t restartLen_;
  LeastSquares<Value, Real> ls_;
  std::vector<Vector> V_, Z_, U_;
  Vector& w_;
};

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::Cycles::arnoldi(std::int64_t n) -> Step {
  ++its;
  P_.precondition(source(n), w_);
  Vector& t = V_[n + 1];
  A_.aAxpby(Value(1), w_, Value(0), t, nullptr);
  w_.deepCopy(Z_[n]);
  for (std::int64_t k = 1; k <= n; ++k) {
    const Value hk = Vector::dot(V_[k], t);
    ls_.h(k, n) = hk;
    Vector::axpby(-hk, V_[k], Value(1), t);
  }
  const Real hn = Vector::normL2(t);
  ls_.h(n + 1, n) = Value(hn);
  ls_.rotatePrevious(n);
  const Value a = ls_.h(n, n);
  if (hn == Real(0)) {
    // The basis cannot grow: the step still completes the least-squares
    // problem unless its diagonal vanished too.
    if (s_.printsMessages()) std::printf("%le happy break i=%d ", static_cast<double>(hn), static_cast<int>(n));
    if (isZero(a)) return Step::kBrokeDown;
  } else {
    Vector::scale(Value(Real(1) / hn), t);
  }
  const auto rot = ls_.rotation(n, a, hn);
  const Real estimate = abs(rot.gNext);
  res = estimate;
  // A step that is not finite is dropped, and the solve ends after this
  // cycle's update with that estimate: x is the iterate of the step before.
  if (s_.stopsNotFinite(its, estimate, f_)) {
    f_.xBefore = true;
    return Step::kNotFinite;
  }
  ls_.accept(n, a, hn, rot);
  s_.logStatus(its, res, f_);
  s_.printRow(its, res, f_);
  return Step::kNext;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::Cycles::update(std::int64_t i, std::int64_t count) {
  ls_.solveTriangle(count);
  combine(ls_.y, count, [this](std::int64_t k) -> Vector& { return Z_[k]; }, r_);
  Vector::axpby(Value(1), r_, Value(1), x_);
  combine(ls_.y, count, [this](std::int64_t k) -> Vector& { return source(k); }, r_);
  r_.deepCopy(U_[i % s_.augk]);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::Cycles::normALowerBound(std::int64_t count) -> Real {
  Real bound = 0;
  for (std::int64_t j = 1; j <= count; ++j) {
    Real column = 0;
    for (std::int64_t i = 1; i <= j; ++i) column = vops::scaledHypot(column, abs(ls_.h(i, j)));
    const Real z = Vector::normL2(Z_[j]);
    if (z > Real(0)) bound = std::max(bound, column / z);
  }
  return bound;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto SolverFLGMRES_R_T<Value, GlobalIndex, LocalIndex>::Cycles::run(Real trueRes) -> Real {
  for (std::int64_t i = 0;; ++i) {
    // r holds b - A x at every cycle start, and trueRes its norm.
    const Real beta = trueRes;
    res = beta;
    if (s_.stopsNotFinite(its, res, f_)) break;
    ls_.g[1] = Value(beta);
    if (!(beta == Real(0))) Vector::axpby(Value(Real(1) / beta), r_, Value(0), V_[1]);
    const std::int64_t d = restartLen_ + std::min<std::int64_t>(s_.augk, i);
    std::int64_t count = 0;
    Step step = Step::kNext;
    while (count < d && res > f_.tol && its < s_.budget(f_)) {
      step = arnoldi(count + 1);
      if (step != Step::kNext) break;
      ++count;
    }
    if (count >= 1) {
      update(i, count);
      trueRes = -1;
    }
    if (res <= f_.tol) {
      // A claim of the rotation estimate; at a cycle start r is measured.
      const auto claim =
          trueRes < 0 ? s_.confirm(A_, b_, x_, r_, its, res, trueRes, f_) : Krylov::Claim::kHolds;
      if (claim == Krylov::Claim::kHolds && s_.verb > 0 && s_.myrank == 0) {
        std::printf("GMRES iteration %d ||b-Ax||_2 = %e  rel.res %e\n", its, f_.shown(res),
                    static_cast<double>(res / f_.r0));
      }
      if (claim != Krylov::Claim::kGoesOn || its >= s_.budget(f_)) break;
      continue;
    }
    if (step == Step::kNotFinite) break;
    // A cycle whose first step broke down changed nothing: every later cycle
    // would repeat it.
    if (step == Step::kBrokeDown && count == 0) {
      Krylov::recordStop(Krylov::Stop::kBreakdown, true, f_);
      break;
    }
    if (std::isnan(static_cast<double>(f_.tol))) break;
    trueRes = s_.measure(A_, b_, x_, r_, its, f_);
    const bool gained = s_.keepMeasured(its, x_, trueRes, f_);
    Real xnorm = 0;
    if (!gained) {  // only a cycle end that gains nothing needs the rounding floor
      f_.normA = std::max(f_.normA, normALowerBound(count));
      xnorm = Vector::normL2(x_);
    }
    if (s_.judgeCycleEnd(its, trueRes, gained, xnorm, f_) == Krylov::Claim::kStops || its >= s_.budget(f_)) break;
  }
  return trueRes;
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
  if (!this->startSolve(P, A, b, x, r, "======================= FLGMRES ===================", f, iters, relres)) {
    return;
  }

  int its = 0;
  // ||b - A x|| of the final x where measured, negative where not.
  Real trueRes = f.r0;
  if (maxIts >= 1) {
    Cycles cycles(*this, P, A, b, x, r, f);
    trueRes = cycles.run(f.r0);
    its = cycles.its;
  }
  this->closeReport(A, b, x, r, its, trueRes, f, iters, relres);
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SolverFLGMRES_R_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverFLGMRES_R, SolverFLGMRES_R_T, int64_t, int32_t);

}  // namespace quarn
