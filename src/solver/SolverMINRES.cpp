#include "solver/SolverMINRES.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

namespace {

// eps^-1/2: 2^26 for double; the float nearest 2^11.5 for float. The
// condition estimate from which the QLP update takes over.
template <class T>
T qlpSwitchCondition() {
  if constexpr (std::is_same_v<T, float>) {
    return 2896.309326171875f;
  } else {
    return T(67108864);
  }
}

}  // namespace

template <typename T, typename GlobalIndex, typename LocalIndex>
int SolverMINRES_T<T, GlobalIndex, LocalIndex>::convergenceTest(typename Impl::KSP* ctx, int it, T rnorm,
                                                                 int* reason, void* testContext) {
  auto* run = static_cast<Run*>(testContext);
  if (run->solver->notFinite(run->done + it, rnorm)) {
    *reason = Impl::kResidualNotFinite;
  } else if (it > ctx->maxIts) {
    *reason = Impl::kIterationLimit;
  } else if (rnorm < run->tol) {
    *reason = Impl::kConverged;
  } else {
    *reason = Impl::kRunning;
    if (run->watch && it != run->lastIt) run->solver->watchEstimate(ctx, it, rnorm, *run, reason);
    if (run->lsWatch && it != run->lastIt) run->solver->watchLeastSquares(ctx, it, rnorm, *run, reason);
  }
  run->lastIt = it;
  return 0;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::watchEstimate(typename Impl::KSP* ctx, int it, T rnorm, Run& run,
                                                               int* reason) const {
  if (it == 0 || rnorm <= run.mark / 2) {
    run.mark = rnorm;
    run.interval = it - run.markAt;
    run.markAt = it;
    return;
  }
  if (it - run.markAt < std::max(kCheckWindow, 2 * run.interval)) return;
  if (run.spare.empty()) run.spare = Krylov::workVectors(*run.A, 2);
  const int k = run.done + it;
  const T measured =
      measure(*run.P, *run.A, ctx->b, ctx->x, run.spare[0], run.spare[1], ctx->normScale, k, *run.f);
  this->keepMeasured(k, ctx->x, measured, *run.f);
  run.checkedSince = run.done + run.markAt;
  run.markAt = it;  // the next check after another window
  if (measured < run.tol) {
    *reason = Impl::kConverged;  // a claim, confirmed by the solve
  } else if (!(measured <= static_cast<T>(kDecoupled) * rnorm)) {
    *reason = Impl::kConverged;
    run.checked = true;
    run.checkedValue = measured;
  }
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::watchLeastSquares(typename Impl::KSP* ctx, int it, T rnorm,
                                                                   Run& run, int* reason) const {
  LeastSquaresWatch& w = run.ls;
  if (it == 0) {
    w.restart(rnorm);
    return;
  }
  // The estimate kCheckWindow iterations ago (the run's first before that).
  T& slot = w.recent[static_cast<std::size_t>(it % kCheckWindow)];
  const T past = it > kCheckWindow ? slot : w.first;
  slot = rnorm;
  const T measureLs = ctx->lsRelres;
  if (measureLs < w.smallest) {
    w.smallest = measureLs;
    w.floorAtSmallest = ctx->lsFloor;
    if (measureLs <= w.copyMark / 2) {
      if (w.copy.getRows() != ctx->x.getRows()) w.copy = Krylov::workVector(*run.A);
      ctx->x.deepCopy(w.copy);
      w.copyMark = measureLs;
      w.copyAt = it;
      w.copyEstimate = rnorm;
    }
    return;
  }
  if (w.copyAt < 0 || !(measureLs >= static_cast<T>(kReversal) * w.smallest) ||
      !(w.smallest <= w.reversedAt / 2)) {
    return;
  }
  w.reversedAt = w.smallest;
  if (run.spare.empty()) run.spare = Krylov::workVectors(*run.A, 2);
  const int k = run.done + w.copyAt;
  T plain = 0;
  const T value =
      measure(*run.P, *run.A, ctx->b, w.copy, run.spare[0], run.spare[1], ctx->normScale, k, *run.f, &plain);
  if (credits(*ctx, w.copy, false, value, plain, *run.f)) this->keepMeasured(k, w.copy, value, *run.f);
  const bool sharp = it - w.copyAt <= kCheckWindow;
  const bool atFloor = w.smallest <= static_cast<T>(Krylov::kFloorFactor) * w.floorAtSmallest;
  const bool flat = rnorm > static_cast<T>(1 - kLeastSquaresFlat) * past;
  const bool honest = value <= static_cast<T>(kDecoupled) * w.copyEstimate;
  if (sharp && atFloor && flat && honest && !(value < run.tol)) {
    *reason = Impl::kConverged;
    run.floorValue = value;
    run.floorSmallest = w.smallest;
  }
}

template <typename T, typename GlobalIndex, typename LocalIndex>
int SolverMINRES_T<T, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  this->createFrame(params, "MINRES");
  if (!params.is_object()) return 0;
  if (params.contains("algo")) {
    const std::string value = params.at("algo").get<std::string>();
    if (value != "standard" && value != "qlp") {
      throw std::invalid_argument("\"algo\": \"" + value + "\" is neither \"standard\" nor \"qlp\"");
    }
    algo = value;
  }
  if (params.contains("monitor")) monitor = readInt(params, "monitor");
  return 0;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x,
                                                       int& iters, double& relres) {
  this->nprocs = 1;
  this->myrank = 0;
  typename Krylov::SolveState f;
  f.bnorm = Vector::normL2(b);
  typename Impl::KSP ctx;
  for (int k = 0; k < 9; ++k) ctx.work.push_back(Krylov::workVector(A));
  this->initialResidual(A, b, x, ctx.work[0], f);
  if (this->solvedScaled(P, A, b, x, ctx.work[0], f, iters, relres)) return;

  ctx.precond = &P;
  // The test in the caller's units (absolute), and the iterations of the
  // runs before the current one: a run after a failed claim goes on from x
  // with the rest of the budget.
  Run run{this, static_cast<T>(std::ldexp(this->rtol, -f.e)), 0};
  // Offers are measured in MINRES's own quantity, in two work vectors made
  // on first use.
  f.bestX.remeasure([this, &P, &A, &b, &ctx, &run, &f](const Vector& v) {
    if (run.spare.empty()) run.spare = Krylov::workVectors(A, 2);
    return measure(P, A, b, v, run.spare[0], run.spare[1], ctx.normScale, run.done, f);
  });
  run.watch = algo == "standard";
  run.lsWatch = algo == "qlp";
  f.tol = run.tol;  // the lines give MINRES's own, absolute test
  run.P = &P;
  run.A = &A;
  run.f = &f;
  ctx.convergenceTest = &SolverMINRES_T::convergenceTest;
  ctx.testContext = &run;
  const T eps = std::numeric_limits<T>::epsilon();
  ctx.params.breakdownTol = eps * eps * eps;
  ctx.params.inexactTol = 0;
  ctx.params.useQlp = 1;
  // A bound on ||A|| ||x|| / ||r0||_P, the same in every unit (also in a
  // scaled copy's), that only a system singular at the working precision
  // reaches: the condition numbers the type handles stay clear of it, and
  // QLP's own tests end their solves. A quarter of 1/eps, so that it refuses
  // x's growth before QLP's eigenvector test (||A|| ||x|| eps >= ||r0||_P,
  // with the iteration's own, larger estimate of ||A||) takes an x that has
  // lost its digits.
  ctx.params.maxXNorm = T(0.25) / eps;
  ctx.params.relativeXNormBound = 1;
  ctx.params.qlpSwitchCond = qlpSwitchCondition<T>();
  ctx.params.monitor = monitor;
  ctx.data = &ctx.params;
  ctx.x = x;
  ctx.b = b;
  // QLP's relative tests take rtol as it stands.
  ctx.rtol = static_cast<T>(this->rtol);
  ctx.normType = 2;
  ctx.bnorm = f.bnorm;
  ctx.rnorm0 = f.r0;
  ctx.statusCallback = [this, &run, &f, &ctx](int it, T rnorm, T rnormR0, T rnormB) {
    this->logSolverStatus(run.done + it, static_cast<T>(f.shown(rnorm)), rnormR0, rnormB);
    // The start's estimate is its measured quantity; later ones offer x
    // (the classic iteration's x is complete at every test).
    if (run.done + it == 0) {
      f.bestX.restateStart(rnorm);
    } else if (run.watch && it > 0) {
      this->keepEstimate(run.done + it, ctx.x, rnorm, f);
    }
  };
  this->beginSolve();
  T measured = f.r0;  // NaN where x is not finite: no run
  T plain = f.r0;     // ||b - A x|| of the same x
  bool converged = false;
  for (int runs = 0; f.stop == Krylov::Stop::kNone; ++runs) {
    ctx.maxIts = this->budget(f) - run.done;
    ctx.reason = Impl::kRunning;
    // Every run after the first keeps the first run's measure.
    ctx.rerun = runs > 0;
    run.lastIt = -1;
    run.checked = false;
    run.floorValue = -1;
    iterate(A, ctx);
    run.done += ctx.its;
    recordRunStop(ctx, run.done, f);
    measured = run.checked ? run.checkedValue : measure(P, A, ctx, run.done, f, plain);
    if (run.floorValue >= T(0)) {
      std::ostringstream why;
      why << "the least-squares measure rose from " << run.floorSmallest << ", at its rounding floor";
      this->sayStalls(run.done, run.floorValue, run.tol, why.str(), f);
      break;
    }
    if (ctx.claim == Impl::kNoClaim) {  // a stop other than a claim; at a run's start the test measured x
      converged = measured <= run.tol;
      // Not converged, and not the limit: QLP's own tests ended the run.
      if (!converged && ctx.reason != Impl::kIterationLimit) {
        Krylov::recordStop(Krylov::Stop::kOwnTest, ctx.xBefore != 0, f);
      }
      break;
    }
    if (judgeRunClaim(ctx, run, measured, plain, f, converged) != Krylov::Claim::kGoesOn) break;
    if (run.done >= this->budget(f)) break;
  }
  this->sayIfCapped(run.done, measured, run.tol, f);
  if (!converged) measured = this->endAbove(x, run.done, measured, f);
  normScale_ = ctx.normScale;
  iters = run.done;
  relres = f.shown(measured);
  this->closeLines(iters, relres, f);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
auto SolverMINRES_T<T, GlobalIndex, LocalIndex>::judgeRunClaim(typename Impl::KSP& ctx, const Run& run, T& measured,
                                                               T plain, typename Krylov::SolveState& f,
                                                               bool& converged) const
    -> typename Krylov::Claim {
  using Claim = typename Krylov::Claim;
  const bool holds = !run.checked && Impl::claimHolds(&ctx, measured);
  const bool relative = ctx.claim == Impl::kRelresClaim;
  const T smallest = f.bestX.smallest();
  // Only "qlp" estimates the rounding of its quantity at x.
  const Standing standing = run.lsWatch && !run.checked ? standingOf(ctx, ctx.x, true, measured, smallest, plain > f.r0)
                            : measured < smallest       ? Standing::kBelow
                                                        : Standing::kAbove;
  // Where the solve stops on an x that earns no credit, measured becomes
  // infinite, so that the x of the smallest value returns.
  const bool credited = earnsCredit(standing, plain > f.r0);
  const T none = std::numeric_limits<T>::infinity();
  if (holds && relative && standing == Standing::kWithinRounding) {
    // x lies at the floor that the smallest value marks, and a run from x
    // cannot go below it.
    this->sayStalls(run.done, smallest, run.tol,
                    "its relative test passed on an x no better than one measured before, within rounding", f);
    if (credited) {
      this->keepMeasured(run.done, ctx.x, measured, f);
    } else {
      measured = none;
    }
    return Claim::kStops;
  }
  T tol = relative ? ctx.rtol * ctx.claimScale : run.tol;
  const bool passes = holds && (!relative || standing == Standing::kBelow);
  // QLP's claim at the rounding level (1 + relres <= 1) holds above the
  // tolerance: that ends the solve, but it is not converged.
  converged = passes && measured <= tol;
  if (passes && !converged) Krylov::recordStop(Krylov::Stop::kOwnTest, ctx.xBefore != 0, f);
  if (passes) return Claim::kHolds;
  if (credited) this->keepMeasured(run.done, ctx.x, measured, f);
  // Clearly above the smallest value, a relative claim is judged like a
  // check against that value: the solve goes on from x while each such x
  // halves the previous one's value, as a run from a drifted x drifts again
  // until its relative test passes once more.
  const bool likeCheck = holds && relative;
  if (likeCheck) tol = std::min(tol, smallest);
  const std::string check =
      run.checked ? "its estimate has not halved since iteration " + std::to_string(run.checkedSince)
      : likeCheck ? std::string("its relative test passed (the tolerance: the smallest value measured so far)")
                  : std::string();
  const Claim verdict =
      this->judgeClaim(run.done, ctx.rnorm, measured, false, tol, f, check.empty() ? nullptr : check.c_str());
  if (verdict == Claim::kStops && !credited) measured = none;
  return verdict;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
bool SolverMINRES_T<T, GlobalIndex, LocalIndex>::credits(const typename Impl::KSP& ctx, const Vector& x, bool current,
                                                         T value, T plain,
                                                         const typename Krylov::SolveState& f) const {
  const bool drifted = plain > f.r0;
  return earnsCredit(standingOf(ctx, x, current, value, f.bestX.smallest(), drifted), drifted);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
auto SolverMINRES_T<T, GlobalIndex, LocalIndex>::standingOf(const typename Impl::KSP& ctx, const Vector& x,
                                                            bool current, T measured, T smallest,
                                                            bool plainAboveStart) const
    -> Standing {
  // The rounding of MINRES's quantity formed at x, eps (||A|| ||x|| +
  // ||r0||_P) as QLP estimates them. Its ||x|| is a P^-1-norm, which lies far
  // below the plain norm of an x that drifted along a direction P^-1 nearly
  // annihilates (the null space, under a multigrid), while b - A x is formed
  // from x itself: the larger of the two norms counts. A claim counts as a
  // gain where it clears one rounding, or kFloorFactor roundings (the margin
  // of the floor tests) where its x gives ||b - A x|| above the start's, as
  // a drift does. Above the smallest value, the claim marks that floor
  // within kFloorFactor roundings.
  const T eps = std::numeric_limits<T>::epsilon();
  const T plainScale = ctx.claimNormA * Vector::normL2(x) + ctx.claimBeta1;
  const T rounding = eps * (current ? std::max(ctx.claimScale, plainScale) : plainScale);
  const T margin = static_cast<T>(Krylov::kFloorFactor) * rounding;
  const T gain = plainAboveStart ? margin : rounding;
  if (measured < smallest - gain) return Standing::kBelow;
  return measured <= smallest + margin ? Standing::kWithinRounding : Standing::kAbove;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::recordRunStop(const typename Impl::KSP& ctx, int k,
                                                               typename Krylov::SolveState& f) const {
  using Stop = typename Krylov::Stop;
  switch (ctx.reason) {
    case Impl::kResidualNotFinite:
      Krylov::recordStop(Stop::kNotFinite, false, f);
      break;
    case Impl::kSolutionNormBound:  // the update was refused
      sayNormBound(ctx, k, f);
      Krylov::recordStop(Stop::kNormBound, true, f);
      break;
    case Impl::kIndefiniteOperator:
    case Impl::kIndefinitePreconditioner:
    case Impl::kNegativeCurvature:
      Krylov::recordStop(Stop::kBreakdown, ctx.xBefore != 0, f);
      break;
    default:
      break;
  }
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::sayNormBound(const typename Impl::KSP& ctx, int k,
                                                              const typename Krylov::SolveState& f) const {
  google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
      << this->name << " iteration " << k << ": the bound on ||x||, " << f.shown(ctx.xnormBound) << " = "
      << ctx.params.maxXNorm << " ||r0||_P / ||A|| (as estimated), stops the solve; x is the iterate of "
      << "iteration " << std::max(k - 1, 0);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
void SolverMINRES_T<T, GlobalIndex, LocalIndex>::iterate(Operator& A, typename Impl::KSP& ctx) const {
  if (algo == "standard") {
    Impl::KSPSolve_MINRES_OLD(A, &ctx);
  } else if (algo == "qlp") {
    Impl::KSPSolve_MINRES(A, &ctx);
  } else {
    CHECK(false) << "algo not supported " << algo;
  }
}

template <typename T, typename GlobalIndex, typename LocalIndex>
T SolverMINRES_T<T, GlobalIndex, LocalIndex>::measure(Preconditioner& P, Operator& A, const Vector& b,
                                                      const Vector& x, Vector& r, Vector& z, T normScale, int k,
                                                      typename Krylov::SolveState& f, T* plain) const {
  const T rnorm = Krylov::measure(A, b, x, r, k, f);
  if (plain) *plain = rnorm;
  if (!std::isfinite(static_cast<double>(rnorm))) return rnorm;  // NaN for an x that is not finite
  // r' P r of an r far from 1 (the caller's r of a solve through a scaled
  // copy) would overflow or underflow: it is formed for 2^-e r, the same
  // digits, in two halves of the exponent (2^-e alone may lie beyond T).
  const int e = rnorm > T(0) ? this->scaleExponent(rnorm) : 0;
  if (e != 0) {
    Vector::scale(static_cast<T>(std::ldexp(1.0, -e / 2)), r);
    Vector::scale(static_cast<T>(std::ldexp(1.0, e / 2 - e)), r);
  }
  z.fill(T(0));  // a preconditioner that reads its output starts from zero
  P.precondition(r, z);
  const T rz = Vector::dot(r, z);
  // Where P gives r no positive P-norm, the plain norm of b - A x.
  return rz > T(0) ? std::ldexp(normScale * std::sqrt(rz), e) : rnorm;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
T SolverMINRES_T<T, GlobalIndex, LocalIndex>::measure(Preconditioner& P, Operator& A, typename Impl::KSP& ctx,
                                                      int k, typename Krylov::SolveState& f, T& plain) const {
  return measure(P, A, ctx.b, ctx.x, ctx.work[0], ctx.work[1], ctx.normScale, k, f, &plain);
}

template <typename T, typename GlobalIndex, typename LocalIndex>
double SolverMINRES_T<T, GlobalIndex, LocalIndex>::measuredRelres(Preconditioner& P, Operator& A, const Vector& b,
                                                                  const Vector& x, int k,
                                                                  typename Krylov::SolveState& f) {
  Vector r = Krylov::workVector(A);
  Vector z = Krylov::workVector(A);
  return static_cast<double>(measure(P, A, b, x, r, z, normScale_, k, f));
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_MINRES_INSTANCES(QUARN_INSTANTIATE, SolverMINRES_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT(ParSolverT, SolverMINRES, SolverMINRES_T, float32, int64_t, int32_t);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverMINRES, SolverMINRES_T, float64, int64_t, int32_t);

}  // namespace quarn
