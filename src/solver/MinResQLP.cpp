// The MINRES-QLP iteration: the preconditioned Lanczos process, a QR
// factorisation of its tridiagonal matrix (left reflections) and an LQ
// factorisation on top (right reflections), so x stays stable when A is
// singular or badly conditioned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "solver/MinResImpl.h"

namespace quarn {

namespace {

template <typename T>
T signOf(T t) {
  return t > T(0) ? T(1) : (t < T(0) ? T(-1) : T(0));
}

// sign / sqrt(1 + t^2), in double for float (t^2 in T).
template <typename T>
T scaledSign(T sign, T t) {
  const T t2 = t * t;
  return static_cast<T>(static_cast<double>(sign) / std::sqrt(1.0 + static_cast<double>(t2)));
}

// The reflection (c, s, r) that maps (a, b) to (r, 0).
template <typename T>
void reflect(T a, T b, T& c, T& s, T& r) {
  if (b == T(0)) {
    c = a == T(0) ? T(1) : signOf(a);
    s = 0;
    r = std::fabs(a);
  } else if (a == T(0)) {
    c = 0;
    s = signOf(b);
    r = std::fabs(b);
  } else if (std::fabs(b) > std::fabs(a)) {
    const T t = a / b;
    s = scaledSign(signOf(b), t);
    c = s * t;
    r = b / s;
  } else {
    const T t = b / a;
    c = scaledSign(signOf(a), t);
    s = c * t;
    r = a / c;
  }
}

}  // namespace

template <typename T, typename GlobalIndex, typename LocalIndex>
int MinResImpl<T, GlobalIndex, LocalIndex>::KSPSolve_MINRES(Operator& A, KSP* ctx) {
  const Params& prm = *ctx->data;
  Preconditioner& P = *ctx->precond;
  const T eps = std::numeric_limits<T>::epsilon();
  const T realmin = std::numeric_limits<T>::min();
  const int rememberedMaxIts = ctx->maxIts;
  Vector r1 = ctx->work[0], r2 = ctx->work[1], r3 = ctx->work[2], v = ctx->work[3], w = ctx->work[4];
  Vector wPrev = ctx->work[5], wPrev2 = ctx->work[6], xPart = ctx->work[7], dNeg = ctx->work[8];
  Vector& x = ctx->x;
  const Vector& b = ctx->b;

  ctx->its = 0;
  ctx->rnorm = 0;
  T xnorm = 0;
  if (ctx->zeroGuess) {
    b.deepCopy(r2);
  } else {
    A.matVec(x, r2, nullptr);
    xnorm = Vector::normL2(x);
    Vector::axpby(T(1), b, T(-1), r2);
  }
  r3.fill(T(0));  // a preconditioner that reads its output starts from zero
  P.precondition(r2, r3);
  if (ctx->negCurvatureStop) r3.deepCopy(dNeg);
  T q = Vector::dot(r3, r2);
  if (q < T(0)) {
    if (ctx->normType) ctx->rnorm = Vector::normL2(r3);  // not an exact solve
    if (ctx->strict) std::printf("Detected indefinite operator %g", double(q));
    ctx->reason = 11;
    return 0;
  }
  const T beta1 = std::sqrt(q);
  if (ctx->normType) ctx->rnorm = beta1;
  auto check = [ctx](int it) {
    ctx->statusCallback(it, ctx->rnorm, ctx->rnorm / ctx->rnorm0, ctx->rnorm / ctx->bnorm);
    ctx->convergenceTest(ctx, it, ctx->rnorm, &ctx->reason, ctx->testContext);
    return ctx->reason != 0;
  };
  if (check(0)) return 0;
  if (beta1 == T(0)) {  // nothing to normalise: the preconditioned residual is zero
    ctx->reason = 1;
    return 0;
  }

  // Directions not yet formed count as zero.
  w.fill(T(0));
  wPrev.fill(T(0));
  wPrev2.fill(T(0));

  T beta = beta1, betaPrev = 0, phi = beta1;
  T c = -1, s = 0, deltaNext = 0, epsNext = 0, c1 = -1, s1 = 0, c2 = -1, s2 = 0;
  T gammaPrev = 0, gammaPrev2 = 0, gammaPrev3 = 0, gammaSave = 0;
  T theta = 0, thetaPrev = 0, thetaPrev2 = 0, eta = 0, etaPrev = 0, etaPrev2 = 0, tauPrev = 0, tauPrev2 = 0;
  T mu = 0, muPrev = 0, muPrev2 = 0, muPrev3 = 0, xPartNorm = 0;
  T Anorm = 0, Acond = 1, rnormEst = beta1, relres = beta1 / beta1, gammaMin = 0, gammaMinPrev = 0;
  T AnormSaved = 0, AcondSaved = 0, xnormSaved = 0;
  int flag = -2, qlpCount = 0;
  bool exitEarly = false;  // the exits of the curvature and inexact checks
  T Acur = 0;
  const auto printRow = [&](int row, int fl, T rn, T arn, T rel, T relAr, T an, T ac, T xn) {
    std::printf("%s %5d   %2d %10.2e %10.2e   %10.2e %10.2e %10.2e %10.2e %10.2e\n", qlpCount == 1 ? "P" : " ", row,
                fl, double(rn), double(arn), double(rel), double(relAr), double(an), double(ac), double(xn));
  };

  for (int k = 1;; ++k) {
    ctx->its = k;
    Vector::axpby(T(1) / beta, r3, T(0), v);
    A.matVec(v, r3, nullptr);
    if (k > 1) Vector::axpy(-(beta / betaPrev), r1, r3);
    const T alpha = Vector::dot(r3, v);
    Vector::axpy(-(alpha / beta), r2, r3);
    std::swap(r1, r2);  // r1 <- r2 <- r3 <- r1
    std::swap(r2, r3);
    if (ctx->collectEigs) {
      if (ctx->maxIts != rememberedMaxIts) std::printf("Cannot change maxit AND calculate eigenvalues");
      prm.eigDiag[k - 1] = alpha;
      prm.eigOffDiag[k - 1] = beta;
    }
    P.precondition(r2, r3);
    q = Vector::dot(r3, r2);
    if (q < T(0)) {
      if (ctx->strict) std::printf("Detected indefinite preconditioner %g", double(q));
      ctx->reason = 11;
      return 0;
    }
    const T betaNext = std::sqrt(q);
    const T pnorm = std::sqrt(betaPrev * betaPrev + alpha * alpha + betaNext * betaNext);

    // Previous left reflection.
    const T deltaBar = deltaNext;
    T delta = c * deltaBar + s * alpha;
    const T epsilon = epsNext;
    const T gbar = s * deltaBar - c * alpha;
    epsNext = s * betaNext;
    deltaNext = -c * betaNext;
    const T deltaQ = delta, epsQ = epsilon;

    if (ctx->negCurvatureStop) {
      // dNeg becomes the residual of the previous iterate, which is the
      // direction of non-positive curvature when the test below fires.
      Vector::axpby(-phi * c, v, s * s, dNeg);
      if (c * gbar >= T(0)) {
        std::printf("Detected negative curvature c_nm1 %g, gbar %g\n", double(c), double(gbar));
        ctx->reason = 2;
        dNeg.deepCopy(x);
        exitEarly = true;
        Acur = Anorm;
        break;
      }
    }

    // Current left reflection.
    T gamma;
    reflect(gbar, betaNext, c, s, gamma);
    const T gammaTmp = gamma;
    const T rootPrev = std::sqrt(gbar * gbar + deltaNext * deltaNext);

    if (k > 2 && prm.inexactTol > T(0)) {
      const T ratio = beta1 / phi;
      const T e = static_cast<T>(std::sqrt(static_cast<double>(ratio * ratio) - 1.0));
      std::printf("it = %d: inexact check %g (%g / %g)\n", k - 2, double(rootPrev / e), double(rootPrev),
                  double(e));
      if (prm.inexactTol > rootPrev / e) {
        ctx->reason = 1;
        ctx->its = k - 1;
        exitEarly = true;
        Acur = Anorm;
        break;
      }
    }

    const T tau = phi * c;
    phi = phi * s;

    // Right reflections.
    if (k > 2) {
      const T deltaOld = delta;
      thetaPrev2 = thetaPrev;
      thetaPrev = c2 * theta + s2 * deltaOld;
      delta = s2 * theta - c2 * deltaOld;
      etaPrev2 = etaPrev;
      etaPrev = eta;
      eta = s2 * gamma;
      gamma = -c2 * gamma;
    }
    T gammaA, thetaNew;
    if (k > 1) {
      reflect(gammaPrev, delta, c1, s1, gammaA);
      thetaNew = s1 * gamma;
      gamma = -c1 * gamma;
    } else {
      gammaA = gammaPrev;
      thetaNew = theta;
    }

    // Solution coordinates; a coefficient over a vanishing pivot is not formed.
    T mu2 = muPrev2;
    if (k > 2) {
      mu2 = std::fabs(gammaPrev2) > realmin
                ? (tauPrev2 - etaPrev2 * muPrev3 - thetaPrev2 * muPrev2) / gammaPrev2
                : T(0);
    }
    T mu1 = muPrev;
    if (k > 1) mu1 = std::fabs(gammaA) > realmin ? (tauPrev - etaPrev * muPrev2 - thetaPrev * mu2) / gammaA : T(0);
    const T xt = std::sqrt(mu2 * mu2 + xPartNorm * xPartNorm + mu1 * mu1);
    T mu0 = 0;
    if (std::fabs(gamma) > realmin && xt < prm.maxXNorm) {
      mu0 = (tau - eta * mu2 - thetaNew * mu1) / gamma;
      if (std::sqrt(xt * xt + mu0 * mu0) > prm.maxXNorm) {
        flag = 6;
        mu0 = 0;
      }
    } else {
      flag = 9;
      mu0 = 0;
    }
    xPartNorm = std::sqrt(xPartNorm * xPartNorm + mu2 * mu2);
    const T xnew = std::sqrt(xPartNorm * xPartNorm + mu1 * mu1 + mu0 * mu0);

    if (flag == -2 && qlpCount == 0 && (Acond < prm.qlpSwitchCond || prm.useQlp == 0)) {
      std::swap(wPrev2, wPrev);  // wPrev2 <- wPrev <- w <- wPrev2
      std::swap(wPrev, w);
      Vector::axpby(T(1) / gammaTmp, v, T(0), w);
      if (k > 2) {
        Vector::axpbypcz(-(deltaQ / gammaTmp), wPrev, -(epsQ / gammaTmp), wPrev2, T(1), w);
      } else if (k > 1) {
        Vector::axpy(-(deltaQ / gammaTmp), wPrev, w);
      }
      if (xnew < prm.maxXNorm) {
        Vector::axpy(tau, w, x);
      } else {
        flag = 6;
      }
    } else if (prm.useQlp) {
      ++qlpCount;
      if (qlpCount == 1) {
        // The plain directions in QLP form; xPart is x without their share.
        if (k > 3) Vector::axpbypcz(thetaPrev2, wPrev, etaPrev, w, gammaPrev3, wPrev2);
        if (k > 2) Vector::axpby(theta, w, gammaSave, wPrev);
        if (k > 1) Vector::scale(gammaPrev, w);
        x.deepCopy(xPart);
        Vector::axpbypcz(-muPrev, wPrev, -mu, w, T(1), xPart);
      }
      wPrev.deepCopy(wPrev2);
      if (k == 1) {
        Vector::axpby(s1, v, T(0), wPrev);
        Vector::axpby(-c1, v, T(0), w);
      } else if (k == 2) {
        Vector::axpbypcz(c1, w, s1, v, T(0), wPrev);
        Vector::axpby(-c1, v, s1, w);
      } else {
        w.deepCopy(wPrev);
        Vector::axpbypcz(s2, wPrev2, -c2, v, T(0), w);
        Vector::axpby(s2, v, c2, wPrev2);
        Vector::axpbypcz(c1, wPrev, s1, w, T(0), v);
        Vector::axpby(s1, wPrev, -c1, w);
        v.deepCopy(wPrev);
      }
      Vector::axpy(mu2, wPrev2, xPart);
      xPart.deepCopy(x);
      Vector::axpbypcz(mu1, wPrev, mu0, w, T(1), x);
    }
    mu = mu0;

    // Next right reflection and the estimates.
    const T gammaSaveNew = gammaA;
    T gammaB;
    reflect(gammaA, epsNext, c2, s2, gammaB);
    const T Anew = std::max({std::fabs(gamma), gammaB, pnorm, Anorm});
    if (k == 1) {
      gammaMin = gamma;
      gammaMinPrev = gamma;
    } else {
      const T next = std::min({std::fabs(gamma), gammaB, gammaMinPrev});
      gammaMinPrev = gammaMin;
      gammaMin = next;
    }
    T AcondNew = Anew / gammaMin;
    const T relArPrev = rootPrev / Anew;
    // flag 9 keeps the last estimate, unless the recurrence is no longer
    // finite: the convergence test then sees the estimate as it is.
    T rnew = flag == 9 && std::isfinite(phi) ? rnormEst : phi;
    T relresNew = rnew / (Anew * xnew + beta1);

    if (flag == -2 || flag == 9) {
      if (Anew * xnew * eps >= beta1) flag = 5;
      if (prm.useQlp) {
        if (xnew >= prm.maxXNorm) flag = 6;
        if (T(1) + relArPrev <= T(1)) flag = 4;
        if (T(1) + relresNew <= T(1)) flag = 3;
        if (relArPrev <= ctx->rtol) {
          flag = relresNew <= ctx->rtol ? 1 : 2;
        } else if (relresNew <= ctx->rtol) {
          flag = 1;
        }
      }
    }
    if (flag == 2 || flag == 4 || flag == 6) {
      rnew = rnormEst;
      relresNew = relres;
      AcondNew = Acond;
    }

    if (prm.monitor) {
      if (k == 1) {
        std::puts("        flag      rnorm     Arnorm   Compatible         LS      Anorm      Acond      xnorm");
      }
      printRow(k - 1, flag, rnormEst, rootPrev * rnormEst, relres, relArPrev, Anorm, Acond, xnorm);
    }

    if (ctx->normType) ctx->rnorm = rnew;
    Acur = Anew;
    if (check(k)) break;
    if (flag == 1 || flag == 2 || flag == 5) {
      ctx->reason = 1;
    } else if (flag == 3 || flag == 4) {
      ctx->reason = 3;
    } else if (flag == 6) {
      ctx->reason = 4;
    }
    if (ctx->reason != 0) break;
    if (betaNext == T(0)) {  // the Lanczos process ended: x is the least-squares solution
      ctx->reason = 1;
      break;
    }

    betaPrev = beta;
    gammaPrev3 = gammaPrev2;
    tauPrev2 = tauPrev;
    AcondSaved = Acond;
    AnormSaved = Anorm;
    xnormSaved = xnorm;
    muPrev3 = muPrev2;
    if (k >= ctx->maxIts) {
      ctx->reason = 12;
      break;
    }
    Anorm = Anew;
    beta = betaNext;
    gammaPrev2 = gammaB;
    gammaPrev = gamma;
    gammaSave = gammaSaveNew;
    muPrev = mu1;
    muPrev2 = mu2;
    theta = thetaNew;
    relres = relresNew;
    rnormEst = rnew;
    Acond = AcondNew;
    xnorm = xnew;
    tauPrev = tau;
  }

  if (prm.monitor && flag != 2 && flag != 4 && flag != 6) {
    const T xf = Vector::normL2(x);
    A.matVec(x, r1, nullptr);
    Vector::axpby(T(1), b, T(-1), r1);
    const T rf = Vector::normL2(r1);
    A.matVec(r1, r2, nullptr);
    const T arf = Vector::normL2(r2);
    const T relf = rf / (xf * Acur + beta1);
    const T relArf = rf > realmin ? arf / (Acur * rf) : T(0);
    if (exitEarly) {
      printRow(ctx->its, flag, rf, arf, relf, relArf, AnormSaved, AcondSaved, xnormSaved);
    } else {
      printRow(ctx->its, flag, rf, arf, relf, relArf, Anorm, Acond, xnorm);
    }
  }
  return 0;
}

#define QUARN_INSTANTIATE(Class, V, G, L) \
  template int Class<V, G, L>::KSPSolve_MINRES(ParMatrixFreeT<V, G, L>&, Class<V, G, L>::KSP*);
QUARN_MINRES_INSTANCES(QUARN_INSTANTIATE, MinResImpl)
#undef QUARN_INSTANTIATE

}  // namespace quarn
