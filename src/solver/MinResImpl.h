// The MINRES iterations behind "SolverMINRES", usable on their own: a caller
// fills a context (tolerance, limit, callbacks, vectors, options) and runs
// either the classic recurrence (KSPSolve_MINRES_OLD) or MINRES-QLP
// (KSPSolve_MINRES). Both see nothing but the context and A's matVec.
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "mat/ParMatrix.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParPreconditioner.h"

// The value types the MINRES iterations and solver are built for.
#define QUARN_MINRES_INSTANCES(X, Class) X(Class, float, long, int) X(Class, double, long, int)

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class MinResImpl {
 public:
  using Vector = ParMatrixT<T, GlobalIndex, LocalIndex>;
  using Operator = ParMatrixFreeT<T, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<T, GlobalIndex, LocalIndex>;

  // The MINRES parameters.
  struct Params {
    T breakdownTol = 0;   // classic: |r'z| below it is a breakdown
    T inexactTol = 0;     // QLP: inexact check, 0 switches it off
    int useQlp = 1;       // QLP: 0 keeps the plain update and skips the extra tests
    T maxXNorm = 0;       // QLP: bound on ||x||
    // QLP: 0 takes maxXNorm as a bound on ||x|| in x's units; otherwise as
    // one on ||A|| ||x|| / beta1 (the running estimate of ||A||, beta1 =
    // ||r0||_P), which has no units, and an iteration whose update it refuses
    // leaves x as it was (the last complete iterate).
    int relativeXNormBound = 0;
    T qlpSwitchCond = 0;  // QLP: condition estimate from which the QLP update takes over
    int monitor = 0;      // QLP: the table on standard output
    T* eigOffDiag = nullptr;  // with collectEigs: the Lanczos betas (maxIts entries)
    T* eigDiag = nullptr;     // with collectEigs: the Lanczos alphas (maxIts entries)
  };

  // The outcome codes in KSP::reason.
  enum Reason : int {
    kRunning = 0,
    kConverged = 1,
    kNegativeCurvature = 2,        // non-positive curvature found
    kConvergedToPrecision = 3,     // converged to working precision
    kSolutionNormBound = 4,        // the solution norm reached maxXNorm
    kIndefinitePreconditioner = 11,
    kIterationLimit = 12,
    kIndefiniteOperator = 13,
    kResidualNotFinite = 14,       // set by a convergence test that sees such a norm
  };

  // The residual test that ended an iteration, in KSP::claim: none (any other
  // stop, and a stop at iteration 0, where the residual was just formed from
  // x), the context's convergence test, or the QLP tests of flags 1 and 3 on
  // rnorm / claimScale.
  enum Claim : int { kNoClaim = 0, kTestClaim = 1, kRelresClaim = 2 };

  // The solver context; reason holds one of the codes above.
  struct KSP {
    Preconditioner* precond = nullptr;  // not owned
    // Called at every convergence check with (iteration, rnorm, rnorm / rnorm0,
    // rnorm / bnorm); must be set.
    std::function<void(int, T, T, T)> statusCallback;
    // Writes the stop decision into *reason; its return value is ignored.
    int (*convergenceTest)(KSP* ctx, int iteration, T rnorm, int* reason, void* testContext) = nullptr;
    Params params;          // storage for the parameters when the owner keeps them here
    Params* data = nullptr;  // the parameters the iterations read
    Vector x;                // initial guess in, solution out (updated in place)
    Vector b;
    std::vector<Vector> work;  // at least nine vectors shaped like b
    T rtol = 0;
    int maxIts = 0;
    int normType = 0;  // 0: rnorm stays 0; otherwise the residual estimate
    int its = 0;
    T rnorm0 = 0;  // divisor for the status callback
    T bnorm = 0;   // divisor for the status callback
    T rnorm = 0;
    int reason = 0;
    int collectEigs = 0;
    int zeroGuess = 0;  // the caller passes x = 0; r0 = b without a product
    int negCurvatureStop = 0;
    void* testContext = nullptr;
    int strict = 0;  // extra indefiniteness lines
    // Outputs for a caller that confirms the iteration's estimate from x.
    int claim = kNoClaim;  // the residual test that ended the iteration
    T claimScale = 1;      // QLP: the divisor of the flag tests, ||A|| ||x|| + beta1 as estimated
    T claimNormA = 0;      // QLP: the ||A|| of claimScale
    T claimBeta1 = 0;      // QLP: the beta1 of claimScale, ||r0||_P of the run
    // rnorm / ||r||_P of the estimate, ||r||_P = sqrt(r' P r): ||P r0|| /
    // ||r0||_P in the classic iteration, 1 in QLP.
    T normScale = 1;
    // QLP: the bound on ||x|| in x's units that the latest iteration applied
    // (maxXNorm itself, or its relative form); the value that stopped an
    // iteration with kSolutionNormBound.
    T xnormBound = 0;
    // QLP: the least-squares measure ||A r|| / (||A|| ||r||) of the previous
    // iterate as estimated (its test is this below rtol), and the level its
    // rounding cannot go below, eps (||A|| ||x|| + beta1) / ||r||; both set
    // before each convergence test after iteration 0.
    T lsRelres = 0;
    T lsFloor = 0;
    // A run that goes on with a solve from its x: it keeps normScale (so its
    // estimates are the first run's quantity), and a stop on the convergence
    // test at its iteration 0 is a claim too.
    int rerun = 0;
    // The run stopped within iteration its before x changed (a breakdown, an
    // indefinite preconditioner, negative curvature, a QLP iteration that
    // changed no coordinate of x): x is the iterate of its - 1.
    int xBefore = 0;
  };

  // Classic MINRES with Givens rotations. Returns 0; the results are ctx's x,
  // its, rnorm and reason. Precondition: ctx is completely filled (data,
  // precond, convergenceTest, statusCallback, nine work vectors).
  static int KSPSolve_MINRES_OLD(Operator& A, KSP* ctx);
  // MINRES-QLP, with its stopping tests, estimates and optional table. Returns
  // 0; results as above. Precondition: as KSPSolve_MINRES_OLD.
  static int KSPSolve_MINRES(Operator& A, KSP* ctx);
  // Whether measured, the value of ctx's rnorm formed from x, passes the test
  // that ended the iteration (ctx->claim): the context's convergence test at
  // ctx->its, or relres <= rtol or 1 + relres <= 1 for relres = measured /
  // claimScale. Precondition: ctx->claim is not kNoClaim.
  static bool claimHolds(KSP* ctx, T measured);
};

namespace minres_detail {

// A run starts with no iterations, no claim and, unless it is a rerun, the
// plain norm scale.
template <typename Impl>
void startRun(typename Impl::KSP* ctx) {
  ctx->its = 0;
  ctx->claim = Impl::kNoClaim;
  ctx->xBefore = 0;
  if (!ctx->rerun) ctx->normScale = 1;
}

// The status line and the convergence test of iteration it, both with
// ctx->rnorm; true when the test set a reason. Shared by the two iterations.
// A convergence after a step, or anywhere in a rerun, is a claim of the
// estimate.
template <typename Impl>
bool reportAndTest(typename Impl::KSP* ctx, int it) {
  ctx->statusCallback(it, ctx->rnorm, ctx->rnorm / ctx->rnorm0, ctx->rnorm / ctx->bnorm);
  ctx->convergenceTest(ctx, it, ctx->rnorm, &ctx->reason, ctx->testContext);
  if ((it > 0 || ctx->rerun) && ctx->reason == Impl::kConverged) ctx->claim = Impl::kTestClaim;
  return ctx->reason != 0;
}

// The classic iteration's estimate at the start of a run, ||P r0|| ||r||_P /
// ||r0||_P for the solve's first r0, from np = ||P r|| and dp = r'P r of the
// run's residual r: np itself in the first run, which fixes ctx->normScale;
// normScale sqrt(dp) in a rerun. np where dp is not positive.
template <typename KSP, typename T>
T firstEstimate(KSP* ctx, T np, T dp) {
  if (!(dp > T(0))) return np;
  if (ctx->rerun) return ctx->normScale * std::sqrt(dp);
  ctx->normScale = np / std::sqrt(dp);
  return np;
}

// With ctx->collectEigs, the Lanczos entries of iteration i (from 0): alpha
// on the diagonal, beta beside it. rememberedMaxIts: the limit the arrays
// were sized for.
template <typename KSP, typename T>
void collectEigs(KSP* ctx, int i, T alpha, T beta, int rememberedMaxIts) {
  if (!ctx->collectEigs) return;
  if (ctx->maxIts != rememberedMaxIts) std::printf("Cannot change maxit AND calculate eigenvalues");
  ctx->data->eigDiag[i] = alpha;
  ctx->data->eigOffDiag[i] = beta;
}

// Before the first step: r'z = 0 for the initial residual r. Unless r itself
// is zero (x already solves the system), the preconditioner has mapped a
// residual it should reduce to nothing, and no step can follow: one line says
// so, rnorm becomes ||r|| (with a non-zero normType) and the reason the given
// one (kIndefinitePreconditioner). True in that case; false when r = 0, and
// the iteration then reports its exact solve as before.
template <typename KSP, typename Vector>
bool preconditionedResidualVanished(KSP* ctx, const Vector& r, int reason) {
  const auto rnorm = Vector::normL2(r);
  if (rnorm == decltype(rnorm)(0)) return false;
  std::printf("Detected a zero preconditioned residual for the residual norm %g\n", double(rnorm));
  if (ctx->normType) ctx->rnorm = rnorm;
  ctx->reason = reason;
  return true;
}

}  // namespace minres_detail

#define QUARN_EXTERN_MINRES(Class, V, G, L) extern template class Class<V, G, L>;
QUARN_MINRES_INSTANCES(QUARN_EXTERN_MINRES, MinResImpl)
#undef QUARN_EXTERN_MINRES

}  // namespace quarn
