// The Krylov solver frame, compiled once for the four value types.
#include "solver/KrylovSolver.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "operators/OperatorInstances.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
int KrylovSolverT<Value, GlobalIndex, LocalIndex>::createFrame(const nlohmann::json& params,
                                                              const std::string& displayName) {
  Base::create(params, displayName);
  if (!params.is_object()) return 0;
  if (params.contains("max_its")) max_its = readInt(params, "max_its");
  if (params.contains("rtol")) rtol = params.at("rtol").get<double>();
  if (params.contains("btol")) btol = params.at("btol").get<double>();
  if (params.contains("atol")) atol = params.at("atol").get<double>();
  readKeysBeforeVerb(params);
  if (params.contains("verb")) verb = readInt(params, "verb");
  return 0;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::zeroRightHandSide(const Vector& b, Vector& x, SolveState& f,
                                                                     int& iters, double& relres) {
  this->nprocs = 1;
  this->myrank = 0;
  f.bnorm = Vector::normL2(b);
  if (!(f.bnorm == Real(0))) return false;  // a NaN norm counts as non-zero
  x.fill(Value(0));
  iters = 0;
  relres = 0;
  return true;
}

namespace {

// x := 2^e x, in steps that stay within every value type's range: exact
// unless an entry leaves it.
template <class Value, class Vector>
void scaleByPowerOfTwo(Vector& x, int e) {
  using Real = RealType<Value>;
  while (e != 0) {
    const int step = std::max(-60, std::min(60, e));
    Vector::scale(Value(std::ldexp(Real(1), step)), x);
    e -= step;
  }
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::solvedScaled(Preconditioner& P, Operator& A, const Vector& b,
                                                                Vector& x, Real bnorm, int& iters,
                                                                double& relres) {
  if (!(bnorm > Real(0)) || !std::isfinite(static_cast<double>(bnorm))) return false;
  const int e = std::ilogb(bnorm);
  if (e >= std::numeric_limits<Real>::min_exponent / 4 && e <= std::numeric_limits<Real>::max_exponent / 4) {
    return false;
  }
  Vector scaledB = workVector(A);
  b.deepCopy(scaledB);
  scaleByPowerOfTwo<Value>(scaledB, -e);
  // The tolerances in b's units, and x, are restored however the solve ends.
  struct Restore {
    KrylovSolverT& s;
    Vector& x;
    const double atol, rtol;
    const int e;
    ~Restore() {
      s.atol = atol;
      s.rtol = rtol;
      scaleByPowerOfTwo<Value>(x, e);
    }
  } restore{*this, x, atol, rtol, e};
  atol = std::ldexp(atol, -e);
  if (absoluteTolerance()) rtol = std::ldexp(rtol, -e);
  scaleByPowerOfTwo<Value>(x, -e);
  this->solve(P, A, scaledB, x, iters, relres);
  if (absoluteTolerance()) relres = std::ldexp(relres, e);
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex> KrylovSolverT<Value, GlobalIndex, LocalIndex>::workVector(
    const Operator& A) {
  return Vector(A.getRows(), A.getDevice(), A.getComm());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
std::vector<ParMatrixT<Value, GlobalIndex, LocalIndex>> KrylovSolverT<Value, GlobalIndex, LocalIndex>::workVectors(
    const Operator& A, std::int64_t count) {
  std::vector<Vector> vectors;
  vectors.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) vectors.push_back(workVector(A));
  return vectors;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::initialResidual(Operator& A, const Vector& b,
                                                                             const Vector& x, Vector& r,
                                                                             Vector& w) {
  if (Vector::normL1(x) == Real(0)) {
    b.deepCopy(r);
  } else {
    A.aAxpby(Value(1), x, Value(0), w, nullptr);
    w.deepCopy(r);
    Vector::axpby(Value(1), b, Value(-1), r);
  }
  return Vector::normL2(r);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::tolerance(Real bnorm, Real r0) const {
  const double tol = std::max(atol, std::max(btol * static_cast<double>(bnorm), rtol * static_cast<double>(r0)));
  return static_cast<Real>(tol);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::openReport(const char* banner, const SolveState& f) {
  this->beginSolve();
  this->logSolverStatus(0, f.r0, f.r0 / f.r0, f.r0 / f.bnorm);
  if (verb > 0 && this->myrank == 0) {
    std::printf("%s\n", banner);
    std::printf("Tolerances: atol=%lg, rtol=%lg, btol=%lg\n", atol, rtol, btol);
    std::printf("Iters   Resid. norm    Resid./resid0  Resid./rhs\n");
    std::printf("-----   ------------   -------------  ------------\n");
    std::printf("%5d   %12le   %12le   %12le\n", 0, static_cast<double>(f.r0), static_cast<double>(f.r0 / f.r0),
                static_cast<double>(f.r0 / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::printRow(int k, Real res, const SolveState& f) const {
  if (verb > 0 && this->myrank == 0) {
    std::printf("%5d   %12e   %12e   %12e\n", k, static_cast<double>(res), static_cast<double>(res / f.r0),
                static_cast<double>(res / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::closeReport(Operator& A, const Vector& b, const Vector& x,
                                                               Vector& work, int k, Real trueRes, SolveState& f,
                                                               int& iters, double& relres) {
  if (trueRes < 0) trueRes = measure(A, b, x, work, k, f);  // NaN where x is not finite
  sayIfCapped(k, trueRes, f.tol, f);
  iters = k;
  relres = static_cast<double>(trueRes / f.bnorm);
  this->finishSolve(max_its, iters, relres);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::measure(Operator& A, const Vector& b,
                                                                     const Vector& x, Vector& r, int k,
                                                                     SolveState& f) const {
  b.deepCopy(r);
  A.aAxpby(Value(-1), x, Value(1), r, nullptr);
  const Real res = Vector::normL2(r);
  if (std::isfinite(static_cast<double>(Vector::normL2(x)))) return res;
  if (!f.stopSaid) {
    LOG(INFO) << this->name << " iteration " << k << " gives a solution that is not finite, solve stops";
  }
  f.stopSaid = true;
  return std::numeric_limits<Real>::quiet_NaN();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto KrylovSolverT<Value, GlobalIndex, LocalIndex>::confirm(Operator& A, const Vector& b, const Vector& x,
                                                            Vector& r, int k, Real& res, Real& trueRes,
                                                            SolveState& f) const -> Claim {
  trueRes = measure(A, b, x, r, k, f);
  const Claim claim = judgeClaim(k, res, trueRes, trueRes <= f.tol, f.tol, f);
  if (claim != Claim::kHolds) res = trueRes;
  return claim;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto KrylovSolverT<Value, GlobalIndex, LocalIndex>::judgeClaim(int k, Real estimate, Real measured, bool passes,
                                                               Real tol, SolveState& f) const -> Claim {
  if (passes) return Claim::kHolds;
  if (std::isnan(static_cast<double>(measured))) return Claim::kStops;
  ++f.failedClaims;
  const bool stalls = f.failedClaims >= kMaxFailedClaims ||
                      (f.failedClaims > 1 && !(measured < static_cast<Real>(kClaimProgress) * f.lastFailed));
  f.lastFailed = measured;
  if (f.failedClaims == 1) f.firstFailedAt = k;
  if (stalls) {
    sayStalls(k, measured, tol, f);
    return Claim::kStops;
  }
  if (f.failedClaims == 1) {
    LOG(INFO) << this->name << " iteration " << k << " estimates the residual " << estimate
              << ", within the tolerance " << tol << ", but " << measuredName() << " is " << measured
              << "; the solve goes on from the true residual";
  }
  return Claim::kGoesOn;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::sayStalls(int k, Real measured, Real tol,
                                                             SolveState& f) const {
  LOG(INFO) << this->name << " iteration " << k << ": " << measuredName() << " stalls at " << measured
            << " (convergence claims that x did not bear out: " << f.failedClaims << "); the tolerance " << tol
            << " is below the attainable accuracy, solve stops";
  f.stalled = true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::sayIfCapped(int k, Real measured, Real tol,
                                                               SolveState& f) const {
  if (f.firstFailedAt > 0 && !f.stalled && !f.stopSaid && k >= budget(f) && budget(f) < max_its &&
      measured > tol) {
    sayStalls(k, measured, tol, f);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
int KrylovSolverT<Value, GlobalIndex, LocalIndex>::budget(const SolveState& f) const {
  if (f.firstFailedAt <= 0) return max_its;
  return static_cast<int>(std::min<long long>(max_its, static_cast<long long>(kItersPerFirstClaim) * f.firstFailedAt));
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, KrylovSolverT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
