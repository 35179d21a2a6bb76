#include "solver/SolverMINRES.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

namespace {

// eps^-1/2: 2^26 for double; the float nearest 2^11.5 for float.
template <class T>
T solutionNormBound() {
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
  const auto* run = static_cast<const Run*>(testContext);
  if (run->solver->notFinite(run->done + it, rnorm)) {
    *reason = Impl::kResidualNotFinite;
  } else if (it > ctx->maxIts) {
    *reason = Impl::kIterationLimit;
  } else if (rnorm < ctx->rtol) {
    *reason = Impl::kConverged;
  } else {
    *reason = Impl::kRunning;
  }
  return 0;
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
  const T bnorm = Vector::normL2(b);
  if (this->solvedScaled(P, A, b, x, bnorm, iters, relres)) return;

  typename Impl::KSP ctx;
  ctx.precond = &P;
  // Iterations of the runs before the current one: a run after a failed
  // claim goes on from x with the rest of the budget.
  Run run{this, 0};
  ctx.convergenceTest = &SolverMINRES_T::convergenceTest;
  ctx.testContext = &run;
  const T eps = std::numeric_limits<T>::epsilon();
  ctx.params.breakdownTol = eps * eps * eps;
  ctx.params.inexactTol = 0;
  ctx.params.useQlp = 1;
  ctx.params.maxXNorm = solutionNormBound<T>();
  ctx.params.qlpSwitchCond = solutionNormBound<T>();
  ctx.params.monitor = monitor;
  ctx.data = &ctx.params;
  ctx.x = x;
  ctx.b = b;
  for (int k = 0; k < 9; ++k) {
    ctx.work.emplace_back();
    ctx.work.back().create(b.getRows(), b.getCols(), b.getDevice(), b.getComm());
  }
  ctx.rtol = static_cast<T>(this->rtol);
  ctx.normType = 2;
  ctx.bnorm = bnorm;
  ctx.rnorm0 = Vector::residual(A, x, b);
  ctx.statusCallback = [this, &run](int it, T rnorm, T rnormR0, T rnormB) {
    this->logSolverStatus(run.done + it, rnorm, rnormR0, rnormB);
  };
  this->beginSolve();
  typename Krylov::SolveState f;
  T normScale = 1;
  T measured = 0;
  for (;;) {
    ctx.maxIts = this->budget(f) - run.done;
    ctx.reason = Impl::kRunning;
    iterate(A, ctx);
    // The reported quantity is the first run's: its scale holds for the solve.
    if (run.done == 0) normScale = ctx.normScale;
    ctx.normScale = normScale;
    run.done += ctx.its;
    f.stopSaid = ctx.reason == Impl::kResidualNotFinite;
    measured = measure(A, ctx, run.done, f);
    if (ctx.claim == Impl::kNoClaim) break;
    const T shownTol = ctx.claim == Impl::kRelresClaim ? ctx.rtol * ctx.claimScale : ctx.rtol;
    const bool passes = Impl::claimHolds(&ctx, measured);
    if (this->judgeClaim(run.done, ctx.rnorm, measured, passes, shownTol, f) != Krylov::Claim::kGoesOn) break;
    if (run.done >= this->budget(f)) break;
  }
  this->sayIfCapped(run.done, measured, ctx.rtol, f);
  iters = run.done;
  relres = static_cast<double>(measured);
  this->finishSolve(this->max_its, iters, relres);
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
T SolverMINRES_T<T, GlobalIndex, LocalIndex>::measure(Operator& A, typename Impl::KSP& ctx, int k,
                                                      typename Krylov::SolveState& f) const {
  Vector& r = ctx.work[0];
  Vector& z = ctx.work[1];
  const T rnorm = Krylov::measure(A, ctx.b, ctx.x, r, k, f);
  if (!std::isfinite(static_cast<double>(rnorm))) return rnorm;  // NaN for an x that is not finite
  z.fill(T(0));  // a preconditioner that reads its output starts from zero
  ctx.precond->precondition(r, z);
  const T rz = Vector::dot(r, z);
  // Where P gives r no positive P-norm, the plain norm of b - A x.
  return rz > T(0) ? ctx.normScale * std::sqrt(rz) : rnorm;
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_MINRES_INSTANCES(QUARN_INSTANTIATE, SolverMINRES_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT(ParSolverT, SolverMINRES, SolverMINRES_T, float32, int64_t, int32_t);
QUARN_REGISTER_COMPONENT(ParSolverT, SolverMINRES, SolverMINRES_T, float64, int64_t, int32_t);

}  // namespace quarn
