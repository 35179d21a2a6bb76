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
  // Base create runs first, so the base keys and displayName are taken whatever params is; a
  // non-object then keeps every frame default.
  Base::create(params, displayName);
  if (!params.is_object()) return 0;
  if (params.contains("max_its")) max_its = readInt(params, "max_its");
  if (params.contains("rtol")) rtol = params.at("rtol").get<double>();
  if (params.contains("btol")) btol = params.at("btol").get<double>();
  if (params.contains("atol")) atol = params.at("atol").get<double>();
  // Keys of the concrete solver are read here, before "verb"; if one of them throws, verb stays
  // unread.
  readKeysBeforeVerb(params);
  if (params.contains("verb")) verb = readInt(params, "verb");
  return 0;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::zeroRightHandSide(const Vector& b, Vector& x, SolveState& f,
                                                                     int& iters, double& relres) {
  // Set at the start of every solve, so the myrank == 0 tests in the report functions pass.
  this->nprocs = 1;
  this->myrank = 0;
  f.bnorm = Vector::normL2(b);
  if (!(f.bnorm == Real(0))) return false;  // a NaN norm counts as non-zero
  // With b zero, x = 0 is the exact solution whatever x held: 0 iterations, relres 0.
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
  // Steps are at most 60 in either direction: e = 130 scales by 2^60, 2^60, 2^10; e = -75 by
  // 2^-60, 2^-15.
  while (e != 0) {
    const int step = std::max(-60, std::min(60, e));
    Vector::scale(Value(std::ldexp(Real(1), step)), x);
    e -= step;
  }
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::initialResidual(Operator& A, const Vector& b, const Vector& x,
                                                                   Vector& r, SolveState& f) const {
  // x counts as zero only when its L1 norm is exactly 0; r is then b itself and no product is
  // needed.
  const bool zero = Vector::normL1(x) == Real(0);
  if (zero) {
    b.deepCopy(r);
    f.r0 = Vector::normL2(r);
  } else {
    // measure also sets stop to kNotFinite and returns NaN where x is not finite.
    f.r0 = measure(A, b, x, r, 0, f);
  }
  // The start is the x to return until an iterate does better.
  f.bestX.start(x, zero, f.r0,
                [&A, &b, &f](const Vector& v) { return Vector::residual(A, v, b, f.spare); });
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
int KrylovSolverT<Value, GlobalIndex, LocalIndex>::scaleExponent(Real rnorm) const {
  // Example for double (min_exponent -1021, max_exponent 1024): e is in range for -255 <= e <=
  // 256; r0 = 1e-100 has e = -333, which is returned.
  const int e = std::ilogb(rnorm);
  const bool inRange =
      e >= std::numeric_limits<Real>::min_exponent / 4 && e <= std::numeric_limits<Real>::max_exponent / 4;
  return inRange ? 0 : e;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
double KrylovSolverT<Value, GlobalIndex, LocalIndex>::measuredRelres(Preconditioner&, Operator& A,
                                                                    const Vector& b, const Vector& x, int k,
                                                                    SolveState& f) {
  Vector r = workVector(A);
  return static_cast<double>(measure(A, b, x, r, k, f)) / static_cast<double>(f.bnorm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::solvedScaled(Preconditioner& P, Operator& A, const Vector& b,
                                                                Vector& x, const Vector& r, SolveState& f,
                                                                int& iters, double& relres) {
  // In the solve of the scaled copy, e and the caller's ||b|| come from scaling_, and the
  // tolerance is converted into the copy's units.
  if (scaling_.active) {  // the solve of a scaled copy, for the caller's b
    f.e = scaling_.e;
    f.bnorm = scaling_.bnorm;
    f.tol = tolerance(f.bnorm, f.r0, f.e);
    return false;
  }
  f.tol = tolerance(f.bnorm, f.r0);
  // Zero, NaN and infinite r0 are solved without scaling.
  if (!(f.r0 > Real(0)) || !std::isfinite(static_cast<double>(f.r0))) return false;
  const int e = scaleExponent(f.r0);
  if (e == 0) return false;
  // A d = 2^-e r from d = 0; x gains 2^e d, exactly x's update where x is 0.
  Vector scaledR = workVector(A);
  // scaledR = 2^-e r, whose norm lies near 1: with r0 = 1e-100 (e = -333) it becomes about 1e-100
  // times 2^333.
  r.deepCopy(scaledR);
  scaleByPowerOfTwo<Value>(scaledR, -e);
  Vector d = workVector(A);
  d.fill(Value(0));
  // ||b|| in the copy's units, taken there: a subnormal ||b|| has lost digits.
  Real scaledBnorm = Vector::normL2(scaledR);
  // With a non-zero x, r differs from b, so ||b|| is taken from a scaled copy of b built in d; d
  // is then cleared to serve as the start.
  if (!(Vector::normL1(x) == Real(0))) {
    b.deepCopy(d);
    scaleByPowerOfTwo<Value>(d, -e);
    scaledBnorm = Vector::normL2(d);
    d.fill(Value(0));
  }
  // Set before the inner solve, which sees active and takes e and bnorm from here rather than from
  // its own b.
  scaling_ = Scaling{true, e, scaledBnorm, Stop::kNone};
  {
    // The guard clears active whether the inner solve returns or throws, so the next solve does
    // not start in scaled mode.
    struct Reset {
      Scaling& s;
      ~Reset() { s.active = false; }
    } reset{scaling_};
    // The inner solve of A d = scaledR starts from d = 0 and does not write the closing lines:
    // closeLines only hands back its stop.
    this->solve(P, A, scaledR, d, iters, relres);
  }
  // d goes back to the caller's units and is added to x: x becomes x + 2^e d.
  scaleByPowerOfTwo<Value>(d, e);
  Vector::axpby(Value(1), d, Value(1), x);
  f.stop = scaling_.stop;
  // relres is measured again against the caller's b and the updated x rather than taken from the
  // inner solve.
  relres = measuredRelres(P, A, b, x, iters, f);
  this->finishSolve(max_its, iters, relres);
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::startSolve(Preconditioner& P, Operator& A, const Vector& b,
                                                              Vector& x, Vector& r, const char* banner,
                                                              SolveState& f, int& iters, double& relres) {
  initialResidual(A, b, x, r, f);
  // True means the whole solve already ran scaled, so false tells the caller not to iterate.
  if (solvedScaled(P, A, b, x, r, f, iters, relres)) return false;
  openReport(banner, f);
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex> KrylovSolverT<Value, GlobalIndex, LocalIndex>::workVector(
    const Operator& A) {
  // Each call makes a new vector with A's rows, device and communicator.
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
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::tolerance(Real bnorm, Real r0, int e) const {
  // Example: with e = -333, atol is multiplied by 2^333, so a copy whose residuals are 2^333 times
  // the caller's meets the same bound.
  const double absolute = std::ldexp(atol, -e);
  // btol 0 contributes nothing, also beside an ||b|| that is infinite in the
  // copy's units (a start far closer to the solution than b is large).
  const double relativeToB = btol > 0 ? btol * static_cast<double>(bnorm) : 0;
  // The largest of the three: atol 1e-12, btol 0, rtol 1e-6 and r0 = 1 give 1e-6.
  return static_cast<Real>(std::max(absolute, std::max(relativeToB, rtol * static_cast<double>(r0))));
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::openReport(const char* banner, const SolveState& f) {
  this->beginSolve();
  logStatus(0, f.r0, f);
  if (verb > 0 && this->myrank == 0) {
    std::printf("%s\n", banner);
    std::printf("Tolerances: atol=%lg, rtol=%lg, btol=%lg\n", atol, rtol, btol);
    std::printf("Iters   Resid. norm    Resid./resid0  Resid./rhs\n");
    std::printf("-----   ------------   -------------  ------------\n");
    std::printf("%5d   %12le   %12le   %12le\n", 0, f.shown(f.r0), static_cast<double>(f.r0 / f.r0),
                static_cast<double>(f.r0 / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::printRow(int k, Real res, const SolveState& f) const {
  if (verb > 0 && this->myrank == 0) {
    std::printf("%5d   %12e   %12e   %12e\n", k, f.shown(res), static_cast<double>(res / f.r0),
                static_cast<double>(res / f.bnorm));
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::closeReport(Operator& A, const Vector& b, Vector& x,
                                                               Vector& work, int k, Real trueRes, SolveState& f,
                                                               int& iters, double& relres) {
  // A negative trueRes means that no true residual has been measured yet for x.
  if (trueRes < 0) trueRes = measure(A, b, x, work, k, f);  // NaN where x is not finite
  sayIfCapped(k, trueRes, f.tol, f);
  // Written as !(<=) so that a NaN residual also ends above the tolerance.
  if (!(trueRes <= f.tol)) trueRes = endAbove(x, k, trueRes, f);
  iters = k;
  relres = static_cast<double>(trueRes / f.bnorm);
  closeLines(iters, relres, f);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::closeLines(int iters, double relres, const SolveState& f) {
  // Inside the scaled copy's solve, only the stop reason is passed back; solvedScaled writes the
  // closing lines once, for the caller.
  if (scaling_.active) {
    scaling_.stop = f.stop;
  } else {
    this->finishSolve(max_its, iters, relres);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::measure(Operator& A, const Vector& b,
                                                                     const Vector& x, Vector& r, int k,
                                                                     SolveState& f) const {
  b.deepCopy(r);
  // r = b - A x, from the copy of b with coefficients -1 on A x and 1 on r.
  A.aAxpby(Value(-1), x, Value(1), r, nullptr);
  const Real res = Vector::normL2(r);
  // Finiteness is judged on x's norm, not on the residual; a non-finite x gives NaN, which fails
  // every later tolerance test.
  if (std::isfinite(static_cast<double>(Vector::normL2(x)))) return res;
  // Logged only once per solve: later measures find stop already set to kNotFinite.
  if (f.stop != Stop::kNotFinite) {
    google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
        << this->name << " iteration " << k << " gives a solution that is not finite, solve stops";
  }
  f.stop = Stop::kNotFinite;
  return std::numeric_limits<Real>::quiet_NaN();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto KrylovSolverT<Value, GlobalIndex, LocalIndex>::confirm(Operator& A, const Vector& b, const Vector& x,
                                                            Vector& r, int k, Real& res, Real& trueRes,
                                                            SolveState& f) const -> Claim {
  trueRes = measure(A, b, x, r, k, f);
  const Claim claim = judgeClaim(k, res, trueRes, trueRes <= f.tol, f.tol, f);
  // A failed claim hands the measured x to keepMeasured and replaces the estimate with the true
  // residual, which the solve goes on from.
  if (claim != Claim::kHolds) {
    keepMeasured(k, x, trueRes, f);
    res = trueRes;
  }
  return claim;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto KrylovSolverT<Value, GlobalIndex, LocalIndex>::judgeClaim(int k, Real estimate, Real measured, bool passes,
                                                               Real tol, SolveState& f, const char* check) const
    -> Claim {
  if (passes) return Claim::kHolds;
  // A NaN true residual always stops; measure has already said why.
  if (std::isnan(static_cast<double>(measured))) return Claim::kStops;
  // first: no failure of either kind has happened before in this solve.
  const bool first = f.failedClaims == 0 && f.failedChecks == 0;
  // Each kind says at its own first failure that the solve goes on, after a
  // failure of the other kind too, so that a later stop names no tolerance
  // that no line named before.
  const bool firstOfKind = check ? f.failedChecks == 0 : f.failedClaims == 0;
  // Set only at the first failure of either kind; budget() and sayIfCapped read it.
  if (first) f.firstFailedAt = k;
  const bool goesOn = check ? checkGoesOn(measured, first, f) : claimGoesOn(measured, tol, first, f);
  // Both kinds share lastFailed, so each failure is compared with the previous one, of whichever
  // kind it was.
  f.lastFailed = measured;
  if (!goesOn) {
    const std::string count = check ? "checks that x did not bear out: " + std::to_string(f.failedChecks)
                                    : "convergence claims that x did not bear out: " + std::to_string(f.failedClaims);
    sayStalls(k, measured, tol, count, f);
    return Claim::kStops;
  }
  if (firstOfKind && check) {
    LOG(INFO) << this->name << " iteration " << k << " checks x where " << check << ": " << measuredName()
              << " is " << f.shown(measured) << ", above the tolerance " << f.shown(tol)
              << " and the estimate " << f.shown(estimate) << "; the solve goes on from the true residual";
  } else if (firstOfKind) {
    LOG(INFO) << this->name << " iteration " << k << " estimates the residual " << f.shown(estimate)
              << ", within the tolerance " << f.shown(tol) << ", but " << measuredName() << " is "
              << f.shown(measured) << "; the solve goes on from the true residual";
  }
  return Claim::kGoesOn;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::claimGoesOn(Real measured, Real tol, bool first,
                                                               SolveState& f) const {
  const int n = ++f.failedClaims;
  const double distance = static_cast<double>(measured) - static_cast<double>(tol);
  const double previous = static_cast<double>(f.lastFailed) - static_cast<double>(tol);
  // Each later failure must have a true residual strictly below the previous failure's, and must
  // also lie close to the tolerance or cut the distance by kClaimProgress while the count stays
  // under kMaxFailedClaims.
  const bool improves = first || measured < f.lastFailed;
  const bool close = distance <= kCloseClaim * static_cast<double>(tol);
  const bool progresses = n == 1 || (n < kMaxFailedClaims && distance < kClaimProgress * previous);
  return improves && (close || progresses);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool KrylovSolverT<Value, GlobalIndex, LocalIndex>::checkGoesOn(Real measured, bool first, SolveState& f) const {
  ++f.failedChecks;
  // A failed check goes on only at the solve's first failure, or where the true residual fell
  // below kClaimProgress times the previous failure's.
  return first || measured < static_cast<Real>(kClaimProgress) * f.lastFailed;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto KrylovSolverT<Value, GlobalIndex, LocalIndex>::judgeCycleEnd(int k, Real measured, bool gained, Real xnorm,
                                                                  SolveState& f) const -> Claim {
  if (std::isnan(static_cast<double>(measured))) return Claim::kStops;  // measure said why
  if (gained) {
    f.endsWithoutGain = 0;
    return Claim::kGoesOn;
  }
  // A gain resets the count; the stop tests run only from the kEndsWithoutGain-th cycle end in a
  // row without one.
  if (++f.endsWithoutGain < kEndsWithoutGain) return Claim::kGoesOn;
  const double eps = std::numeric_limits<Real>::epsilon();
  // The rounding floor eps (||A|| ||x|| + ||b||): below kFloorFactor times it, further cycles
  // cannot lower the residual.
  const double floor = eps * (static_cast<double>(f.normA) * static_cast<double>(xnorm) + static_cast<double>(f.bnorm));
  if (static_cast<double>(measured) <= kFloorFactor * floor) {
    sayStalls(k, measured, f.tol,
              "cycle ends in a row without a new smallest value: " + std::to_string(f.endsWithoutGain) +
                  ", at the rounding floor",
              f);
    return Claim::kStops;
  }
  const int bestAt = f.bestX.smallestAt();
  // With the best found at bestAt = 10, the solve goes on while k - 10 < 10 kPlateauFactor; with
  // the start still best (bestAt 0), it stops at once.
  if (static_cast<long long>(k) - bestAt < static_cast<long long>(kPlateauFactor) * bestAt) {
    return Claim::kGoesOn;
  }
  sayStalls(k, measured, f.tol,
            "no new smallest value since iteration " + std::to_string(bestAt) + ", " +
                std::to_string(kPlateauFactor) + " times the iterations that found it",
            f);
  return Claim::kStops;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
RealType<Value> KrylovSolverT<Value, GlobalIndex, LocalIndex>::endAbove(Vector& x, int k, Real finalValue,
                                                                       SolveState& f) const {
  // Where x already holds the next iterate, it is the x of iteration k - 1, clamped at 0.
  int at = f.xBefore ? std::max(k - 1, 0) : k;
  Real value = finalValue;
  // At the limit: max_its reached with no stop reason and no failed claim or check.
  const bool atLimit = f.stop == Stop::kNone && f.failedClaims == 0 && f.failedChecks == 0 && k >= max_its;
  // Then, inside a component and with a finite value, the last x is kept instead of the smallest
  // one.
  const bool keepsLast = atLimit && this->runsInComponent() && std::isfinite(static_cast<double>(value));
  // finish may swap x for the kept best and moves at to that iteration.
  if (!keepsLast) value = f.bestX.finish(x, at, finalValue, at);
  sayUnconverged(k, at, value, f);
  return value;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::sayUnconverged(int k, int at, Real value,
                                                                  const SolveState& f) const {
  google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
      << endsAboveText(this->name, "iteration", k, at, f.shown(f.tol), measuredName(), f.shown(value));
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::sayStalls(int k, Real measured, Real tol,
                                                             const std::string& why, SolveState& f) const {
  google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
      << this->name << " iteration " << k << ": " << measuredName() << " stalls at " << f.shown(measured)
      << ", above the tolerance " << f.shown(tol) << " (" << why << "), solve stops";
  f.stop = Stop::kStalls;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void KrylovSolverT<Value, GlobalIndex, LocalIndex>::sayIfCapped(int k, Real measured, Real tol,
                                                               SolveState& f) const {
  // Said only after a failure at an iteration above 0, once k has reached a budget smaller than
  // max_its while still above the tolerance.
  if (f.firstFailedAt > 0 && f.stop == Stop::kNone && k >= budget(f) && budget(f) < max_its && measured > tol) {
    sayStalls(k, measured, tol,
              "no claim held within " + std::to_string(kItersPerFirstClaim) +
                  " times the iterations of the first that x did not bear out",
              f);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
int KrylovSolverT<Value, GlobalIndex, LocalIndex>::budget(const SolveState& f) const {
  if (f.firstFailedAt <= 0) return max_its;
  // Computed in long long so kItersPerFirstClaim times firstFailedAt cannot overflow int before it
  // is capped at max_its.
  return static_cast<int>(std::min<long long>(max_its, static_cast<long long>(kItersPerFirstClaim) * f.firstFailedAt));
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, KrylovSolverT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
