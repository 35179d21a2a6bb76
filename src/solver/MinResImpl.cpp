// The classic MINRES iteration.
#include "solver/MinResImpl.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "kernels/ValueOps.h"

namespace quarn {

namespace {

// The breakdown on |r'z| = dp below tol: its line (twice with strict) and
// the reason.
template <typename KSP>
void indefinite(KSP* ctx, double dp, double tol, int reason) {
  if (ctx->strict) std::printf("Detected indefinite operator %g tolerance %g", dp, tol);
  std::printf("Detected indefinite operator %g tolerance %g\n", dp, tol);
  ctx->reason = reason;
}

// The bound on beta = |r'z|^1/2 below which an iteration breaks down:
// sqrt(tol) p, for p^2 = betaPrev^2 + alpha^2 + beta^2 the P-norm^2 of the
// product A u that r and z come from (betaPrev from the second iteration on,
// where r holds its share). Relative to the vectors' own scale, so that A's
// units decide nothing; through the roots, since p^2 may overflow where p
// does not.
template <typename T>
T breakdownBound(T tol, T betaPrev, T alpha, T beta) {
  return std::sqrt(tol) * vops::scaledHypot(betaPrev, alpha, beta);
}

// r := b - A x for ctx's x and b, or b where ctx says x is zero.
template <typename T, typename Operator, typename KSP, typename Vector>
void startResidual(Operator& A, const KSP& ctx, Vector& r) {
  if (ctx.zeroGuess) {
    ctx.b.deepCopy(r);
  } else {
    A.matVec(ctx.x, r, nullptr);
    Vector::axpby(T(1), ctx.b, T(-1), r);
  }
}

}  // namespace

template <typename T, typename GlobalIndex, typename LocalIndex>
int MinResImpl<T, GlobalIndex, LocalIndex>::KSPSolve_MINRES_OLD(Operator& A, KSP* ctx) {
  Preconditioner& P = *ctx->precond;
  const T tol = ctx->data->breakdownTol;
  const int rememberedMaxIts = ctx->maxIts;
  // Roles exchange handles, never contents.
  Vector r = ctx->work[0], z = ctx->work[1], u = ctx->work[2], v = ctx->work[3], w = ctx->work[4];
  Vector uOld = ctx->work[5], vOld = ctx->work[6], wOld = ctx->work[7], wOlder = ctx->work[8];
  Vector& x = ctx->x;
  const Vector& b = ctx->b;

  minres_detail::startRun<MinResImpl>(ctx);
  startResidual<T>(A, *ctx, r);
  z.fill(T(0));  // a preconditioner that reads its output starts from zero
  P.precondition(r, z);
  T np = Vector::normL2(z);
  const T dp = Vector::dot(r, z);
  // r'z and ||z|| against ||r||: units of b's, so that b's size decides nothing.
  const T startTol = tol * Vector::normL2(r);
  if (dp < startTol * np && np > startTol) {
    if (ctx->normType) ctx->rnorm = np;  // not an exact solve
    indefinite(ctx, dp, startTol * np, kIndefiniteOperator);
    return 0;
  }
  if (dp == T(0) && minres_detail::preconditionedResidualVanished(ctx, r, kIndefinitePreconditioner)) return 0;
  np = minres_detail::firstEstimate(ctx, np, dp);
  ctx->rnorm = ctx->normType ? np : T(0);
  if (minres_detail::reportAndTest<MinResImpl>(ctx, 0)) return 0;

  const T beta0 = std::sqrt(std::fabs(dp));
  if (beta0 == T(0)) {  // nothing to normalise: the preconditioned residual is zero
    ctx->reason = kConverged;
    return 0;
  }
  Vector::axpby(T(1) / beta0, r, T(0), v);
  Vector::axpby(T(1) / beta0, z, T(0), u);
  T cPrev = 1, cPrev2 = 1, sPrev = 0, sPrev2 = 0, betaPrev = beta0, eta = beta0;
  int i = 0;
  for (;;) {
    ctx->its = i + 1;
    A.matVec(u, r, nullptr);
    const T alpha = Vector::dot(u, r);
    P.precondition(r, z);
    minres_detail::collectEigs(ctx, i, alpha, betaPrev, rememberedMaxIts);
    if (ctx->its == 1) {
      Vector::axpy(-alpha, v, r);
      Vector::axpy(-alpha, u, z);
    } else {
      Vector::axpbypcz(-alpha, v, -betaPrev, vOld, T(1), r);
      Vector::axpbypcz(-alpha, u, -betaPrev, uOld, T(1), z);
    }
    const T dpa = std::fabs(Vector::dot(r, z));
    const T beta = std::sqrt(dpa);
    const T betaTol = breakdownBound(tol, ctx->its > 1 ? betaPrev : T(0), alpha, beta);
    const double shownTol = static_cast<double>(betaTol) * static_cast<double>(betaTol);  // on r'z
    const T rho0 = cPrev * alpha - cPrev2 * sPrev * betaPrev;
    const T rho1 = vops::scaledHypot(rho0, beta);
    if (rho1 == T(0)) {  // the direction cannot be scaled: stop before w and x change
      indefinite(ctx, dpa, tol, kIndefiniteOperator);
      ctx->xBefore = 1;
      break;
    }
    if (ctx->negCurvatureStop && cPrev * rho0 <= T(0)) {
      std::printf("Detected negative curvature c_nm1=%g, gbar %g\n", double(cPrev), double(-rho0));
      ctx->reason = kNegativeCurvature;
      ctx->xBefore = 1;
      break;
    }
    const T c = rho0 / rho1;
    const T s = beta / rho1;
    std::swap(wOlder, wOld);  // wOlder <- wOld <- w <- wOlder
    std::swap(wOld, w);
    Vector::axpby(T(1) / rho1, u, T(0), w);
    if (ctx->its > 1) {
      const T rho2 = sPrev * alpha + cPrev2 * cPrev * betaPrev;
      if (ctx->its > 2) {
        const T rho3 = sPrev2 * betaPrev;
        Vector::axpbypcz(-(rho2 / rho1), wOld, -(rho3 / rho1), wOlder, T(1), w);
      } else {
        Vector::axpy(-(rho2 / rho1), wOld, w);
      }
    }
    Vector::axpy(eta * c, w, x);
    if (beta < betaTol) {
      std::printf("Possible indefinite operator %g tolerance %g\n", double(dpa), shownTol);
      A.matVec(x, vOld, nullptr);
      Vector::axpy(T(-1), b, vOld);
      np = Vector::normL2(vOld);
    } else {
      np = std::fabs(s) * np;
    }
    if (ctx->normType) ctx->rnorm = np;
    if (minres_detail::reportAndTest<MinResImpl>(ctx, ctx->its)) break;
    if (beta < betaTol) {
      indefinite(ctx, dpa, shownTol, kIndefiniteOperator);
      break;
    }
    eta = -s * eta;
    std::swap(vOld, v);  // vOld <- v <- r <- vOld
    std::swap(v, r);
    Vector::scale(T(1) / beta, v);
    std::swap(uOld, u);  // uOld <- u <- z <- uOld
    std::swap(u, z);
    Vector::scale(T(1) / beta, u);
    ++i;
    cPrev2 = cPrev;
    cPrev = c;
    betaPrev = beta;
    sPrev2 = sPrev;
    sPrev = s;
    if (i >= ctx->maxIts) {
      ctx->reason = kIterationLimit;
      return 0;
    }
  }
  if (i >= ctx->maxIts) ctx->reason = kIterationLimit;
  return 0;
}

template <typename T, typename GlobalIndex, typename LocalIndex>
bool MinResImpl<T, GlobalIndex, LocalIndex>::claimHolds(KSP* ctx, T measured) {
  if (ctx->claim == kRelresClaim) {
    const T relres = measured / ctx->claimScale;
    return relres <= ctx->rtol || T(1) + relres <= T(1);
  }
  int reason = kRunning;
  ctx->convergenceTest(ctx, ctx->its, measured, &reason, ctx->testContext);
  return reason == kConverged;
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_MINRES_INSTANCES(QUARN_INSTANTIATE, MinResImpl)
#undef QUARN_INSTANTIATE

}  // namespace quarn
