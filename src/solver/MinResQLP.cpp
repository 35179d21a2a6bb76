// The MINRES-QLP iteration: the preconditioned Lanczos process, a QR
// factorisation of its tridiagonal matrix (left reflections) and an LQ
// factorisation on top (right reflections), so x stays stable when A is
// singular or badly conditioned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "kernels/ValueOps.h"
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

// The iteration's own verdict, also the "flag" column of the table.
enum class Flag : int {
  kRunning = -2,
  kSolved = 1,                   // relres <= rtol
  kLeastSquares = 2,             // relArPrev <= rtol, relres > rtol
  kSolvedToPrecision = 3,        // 1 + relres <= 1
  kLeastSquaresToPrecision = 4,  // 1 + relArPrev <= 1
  kEigenvector = 5,              // Anorm xnorm eps >= beta1
  kNormBound = 6,                // the solution norm reached maxXNorm
  kCoordinateSkipped = 9,        // the newest solution coordinate was taken as 0
};

// Flags whose iteration keeps the previous iteration's estimates and prints
// no final row.
bool keepsPreviousEstimates(Flag f) {
  return f == Flag::kLeastSquares || f == Flag::kLeastSquaresToPrecision || f == Flag::kNormBound;
}

// The scalars carried from one iteration to the next, with their values
// before the first.
template <typename T>
struct Recurrence {
  T beta = 0, betaPrev = 0;   // Lanczos: beta normalises the current v
  T phi = 0;                  // residual norm estimate of the plain recurrence
  T c = -1, s = 0;            // left reflection of the previous iteration
  T deltaNext = 0, epsNext = 0;
  T c1 = -1, s1 = 0;          // right reflection of the latest pair
  T c2 = -1, s2 = 0;          // right reflection of the next pair
  T gammaPrev = 0, gammaPrev2 = 0, gammaPrev3 = 0, gammaSave = 0;
  T theta = 0, thetaPrev = 0, thetaPrev2 = 0;  // entries of the LQ factor
  T eta = 0, etaPrev = 0, etaPrev2 = 0;
  T tauPrev = 0, tauPrev2 = 0;
  T mu = 0, muPrev = 0, muPrev2 = 0, muPrev3 = 0;  // solution coordinates
  T xPartNorm = 0;
  T Anorm = 0, Acond = 1, xnorm = 0, rnormEst = 0, relres = 0;  // estimates
  T gammaMin = 0, gammaMinPrev = 0;
  T AnormSaved = 0, AcondSaved = 0, xnormSaved = 0;  // those carried into the previous iteration
  Flag flag = Flag::kRunning;
  int qlpCount = 0;  // QLP updates performed
};

// The values one iteration forms; the end of the iteration carries some of
// them into the Recurrence.
template <typename T>
struct Step {
  int k = 0;
  T alpha = 0, betaNext = 0, pnorm = 0;
  T cPrev = 0, sPrev = 0, phiPrev = 0;  // the left reflection before this iteration's
  T gbar = 0, delta = 0, deltaQ = 0, epsQ = 0;
  T gamma = 0, gammaTmp = 0, rootPrev = 0, tau = 0;
  T gammaA = 0, thetaNew = 0;
  T mu2 = 0, mu1 = 0, mu0 = 0, xnew = 0;
  T xBound = 0;  // the bound on ||x|| of this iteration, in x's units
  bool unchanged = false;  // no coordinate of x changed: x stays the previous iterate
  T gammaSaveNew = 0, gammaB = 0, Anew = 0, AcondNew = 0, relArPrev = 0, rnew = 0, relresNew = 0;
};

// One run of MINRES-QLP on a filled context.
template <typename T, typename GlobalIndex, typename LocalIndex>
class QlpIteration {
  using Impl = MinResImpl<T, GlobalIndex, LocalIndex>;
  using Vector = typename Impl::Vector;
  using KSP = typename Impl::KSP;

 public:
  QlpIteration(typename Impl::Operator& A, KSP* ctx)
      : A_(A),
        ctx_(ctx),
        prm_(*ctx->data),
        P_(*ctx->precond),
        rememberedMaxIts_(ctx->maxIts),
        r1_(ctx->work[0]),
        r2_(ctx->work[1]),
        r3_(ctx->work[2]),
        v_(ctx->work[3]),
        w_(ctx->work[4]),
        wPrev_(ctx->work[5]),
        wPrev2_(ctx->work[6]),
        xPart_(ctx->work[7]),
        dNeg_(ctx->work[8]),
        x_(ctx->x),
        b_(ctx->b) {}

  // Initial residual, beta1 and the check of iteration 0; false when the
  // solve ends there.
  bool start();
  // The iterations, then the final row of the table.
  void run();

 private:
  // How an iteration ends: on to the next one; stopped with no final row (a
  // negative r'z); stopped by the curvature or inexact check (final row with
  // the estimates carried into the previous iteration); stopped otherwise.
  enum class Next { kIterate, kReturn, kStopEarly, kStop };

  Next iterate(int k);
  bool lanczos();
  void leftReflection();
  bool curvatureStop();
  bool inexactStop();
  void rightReflections();
  T solutionNormBound() const;
  void solutionCoordinates();
  void updateSolution();
  void plainUpdate();
  void qlpUpdate();
  void estimatesAndFlags();
  Next stopOrCarry();
  void printRow(int row, Flag flag, T rn, T arn, T rel, T relAr, T an, T ac, T xn) const;
  void printFinalRow(bool early);

  static constexpr T eps() { return std::numeric_limits<T>::epsilon(); }
  static constexpr T realmin() { return std::numeric_limits<T>::min(); }

  typename Impl::Operator& A_;
  KSP* ctx_;
  const typename Impl::Params& prm_;
  typename Impl::Preconditioner& P_;
  const int rememberedMaxIts_;
  // Roles exchange handles, never contents.
  Vector r1_, r2_, r3_, v_, w_, wPrev_, wPrev2_, xPart_, dNeg_;
  Vector& x_;
  const Vector& b_;
  T beta1_ = 0;
  T Acur_ = 0;  // the ||A|| estimate of the final row
  Recurrence<T> rec_;
  Step<T> st_;
};

template <typename T, typename G, typename L>
bool QlpIteration<T, G, L>::start() {
  minres_detail::startRun<Impl>(ctx_);
  ctx_->rnorm = 0;
  T xnorm = 0;
  if (ctx_->zeroGuess) {
    b_.deepCopy(r2_);
  } else {
    A_.matVec(x_, r2_, nullptr);
    xnorm = Vector::normL2(x_);
    Vector::axpby(T(1), b_, T(-1), r2_);
  }
  r3_.fill(T(0));  // a preconditioner that reads its output starts from zero
  P_.precondition(r2_, r3_);
  if (ctx_->negCurvatureStop) r3_.deepCopy(dNeg_);
  const T q = Vector::dot(r3_, r2_);
  if (q < T(0)) {
    if (ctx_->normType) ctx_->rnorm = Vector::normL2(r3_);  // not an exact solve
    if (ctx_->strict) std::printf("Detected indefinite operator %g", double(q));
    ctx_->reason = Impl::kIndefinitePreconditioner;
    return false;
  }
  if (q == T(0) && minres_detail::preconditionedResidualVanished(ctx_, r2_, Impl::kIndefinitePreconditioner)) {
    return false;
  }
  beta1_ = std::sqrt(q);
  if (ctx_->normType) ctx_->rnorm = beta1_;
  if (minres_detail::reportAndTest<Impl>(ctx_, 0)) return false;
  if (beta1_ == T(0)) {  // nothing to normalise: the preconditioned residual is zero
    ctx_->reason = Impl::kConverged;
    return false;
  }
  // Directions not yet formed count as zero.
  w_.fill(T(0));
  wPrev_.fill(T(0));
  wPrev2_.fill(T(0));
  rec_.beta = beta1_;
  rec_.phi = beta1_;
  rec_.xnorm = xnorm;
  rec_.rnormEst = beta1_;
  rec_.relres = beta1_ / beta1_;
  return true;
}

template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::run() {
  Next next = Next::kIterate;
  for (int k = 1; next == Next::kIterate; ++k) next = iterate(k);
  if (next != Next::kReturn && prm_.monitor && !keepsPreviousEstimates(rec_.flag)) {
    printFinalRow(next == Next::kStopEarly);
  }
}

template <typename T, typename G, typename L>
typename QlpIteration<T, G, L>::Next QlpIteration<T, G, L>::iterate(int k) {
  st_ = Step<T>();
  st_.k = k;
  if (!lanczos()) return Next::kReturn;
  leftReflection();
  if (curvatureStop() || inexactStop()) {
    Acur_ = rec_.Anorm;
    return Next::kStopEarly;
  }
  rightReflections();
  solutionCoordinates();
  updateSolution();
  estimatesAndFlags();
  if (prm_.monitor) {
    if (k == 1) {
      std::puts("        flag      rnorm     Arnorm   Compatible         LS      Anorm      Acond      xnorm");
    }
    printRow(k - 1, rec_.flag, rec_.rnormEst, st_.rootPrev * rec_.rnormEst, rec_.relres, st_.relArPrev, rec_.Anorm,
             rec_.Acond, rec_.xnorm);
  }
  return stopOrCarry();
}

// v from r3, the next Lanczos vector in r3 (then r2 after the exchange), its
// preconditioned form in r3 and betaNext. False on a negative r'z.
template <typename T, typename G, typename L>
bool QlpIteration<T, G, L>::lanczos() {
  const int k = st_.k;
  Recurrence<T>& r = rec_;
  ctx_->its = k;
  Vector::axpby(T(1) / r.beta, r3_, T(0), v_);
  A_.matVec(v_, r3_, nullptr);
  if (k > 1) Vector::axpy(-(r.beta / r.betaPrev), r1_, r3_);
  const T alpha = Vector::dot(r3_, v_);
  Vector::axpy(-(alpha / r.beta), r2_, r3_);
  std::swap(r1_, r2_);  // r1 <- r2 <- r3 <- r1
  std::swap(r2_, r3_);
  minres_detail::collectEigs(ctx_, k - 1, alpha, r.beta, rememberedMaxIts_);
  P_.precondition(r2_, r3_);
  const T q = Vector::dot(r3_, r2_);
  if (q < T(0)) {
    if (ctx_->strict) std::printf("Detected indefinite preconditioner %g", double(q));
    ctx_->reason = Impl::kIndefinitePreconditioner;
    ctx_->xBefore = 1;
    return false;
  }
  st_.alpha = alpha;
  st_.betaNext = std::sqrt(q);
  // The ||A|| estimate takes entries of the Lanczos matrix only, so it does
  // not grow with b: in iteration 2 betaPrev is beta1 = ||r0||_P, which
  // normalises the first vector and is no entry of that matrix.
  const T betaPrev = k > 2 ? r.betaPrev : T(0);
  st_.pnorm = vops::scaledHypot(betaPrev, alpha, st_.betaNext);
  return true;
}

// The previous left reflection applied to the new column, then the current
// one, which gives gamma, tau and the next phi. The reflection and phi before
// this iteration stay in the step for the curvature and inexact checks.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::leftReflection() {
  Recurrence<T>& r = rec_;
  Step<T>& st = st_;
  const T deltaBar = r.deltaNext;
  st.delta = r.c * deltaBar + r.s * st.alpha;
  st.epsQ = r.epsNext;
  st.gbar = r.s * deltaBar - r.c * st.alpha;
  r.epsNext = r.s * st.betaNext;
  r.deltaNext = -r.c * st.betaNext;
  st.deltaQ = st.delta;
  st.cPrev = r.c;
  st.sPrev = r.s;
  st.phiPrev = r.phi;

  reflect(st.gbar, st.betaNext, r.c, r.s, st.gamma);
  st.gammaTmp = st.gamma;
  st.rootPrev = vops::scaledHypot(st.gbar, r.deltaNext);
  st.tau = r.phi * r.c;
  r.phi = r.phi * r.s;
}

// With negCurvatureStop: dNeg becomes the residual of the previous iterate,
// which is the direction of non-positive curvature when the test fires; x
// takes it and the solve stops.
template <typename T, typename G, typename L>
bool QlpIteration<T, G, L>::curvatureStop() {
  if (!ctx_->negCurvatureStop) return false;
  Vector::axpby(-st_.phiPrev * st_.cPrev, v_, st_.sPrev * st_.sPrev, dNeg_);
  if (!(st_.cPrev * st_.gbar >= T(0))) return false;
  std::printf("Detected negative curvature c_nm1 %g, gbar %g\n", double(st_.cPrev), double(st_.gbar));
  ctx_->reason = Impl::kNegativeCurvature;
  dNeg_.deepCopy(x_);
  return true;
}

// With inexactTol from iteration 3 on: stops, counting the previous iteration
// as the last, when inexactTol exceeds rootPrev / sqrt((beta1 / phi)^2 - 1).
template <typename T, typename G, typename L>
bool QlpIteration<T, G, L>::inexactStop() {
  const int k = st_.k;
  if (k <= 2 || !(prm_.inexactTol > T(0))) return false;
  const T ratio = beta1_ / st_.phiPrev;
  const T e = static_cast<T>(std::sqrt(static_cast<double>(ratio * ratio) - 1.0));
  std::printf("it = %d: inexact check %g (%g / %g)\n", k - 2, double(st_.rootPrev / e), double(st_.rootPrev),
              double(e));
  if (!(prm_.inexactTol > st_.rootPrev / e)) return false;
  ctx_->reason = Impl::kConverged;
  ctx_->its = k - 1;
  return true;
}

// The previous pair of right reflections, then the current one.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::rightReflections() {
  Recurrence<T>& r = rec_;
  Step<T>& st = st_;
  if (st.k > 2) {
    const T deltaOld = st.delta;
    r.thetaPrev2 = r.thetaPrev;
    r.thetaPrev = r.c2 * r.theta + r.s2 * deltaOld;
    st.delta = r.s2 * r.theta - r.c2 * deltaOld;
    r.etaPrev2 = r.etaPrev;
    r.etaPrev = r.eta;
    r.eta = r.s2 * st.gamma;
    st.gamma = -r.c2 * st.gamma;
  }
  if (st.k > 1) {
    reflect(r.gammaPrev, st.delta, r.c1, r.s1, st.gammaA);
    st.thetaNew = r.s1 * st.gamma;
    st.gamma = -r.c1 * st.gamma;
  } else {
    st.gammaA = r.gammaPrev;
    st.thetaNew = r.theta;
  }
}

// maxXNorm, or with relativeXNormBound maxXNorm beta1 / ||A||, for the
// estimate of ||A|| so far (this iteration's Lanczos entries included): a b,
// or an A and b, in other units take the same steps. No bound before any
// estimate of ||A|| (A v = 0).
template <typename T, typename G, typename L>
T QlpIteration<T, G, L>::solutionNormBound() const {
  if (!prm_.relativeXNormBound) return prm_.maxXNorm;
  return prm_.maxXNorm * beta1_ / std::max(rec_.Anorm, st_.pnorm);
}

// mu2, mu1, mu0 and the new solution norm; a coefficient over a vanishing
// pivot is not formed. Where the bound on ||x|| is relative, one it refuses
// is flag 6 at once, and no update follows.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::solutionCoordinates() {
  Recurrence<T>& r = rec_;
  Step<T>& st = st_;
  st.xBound = solutionNormBound();
  st.mu2 = r.muPrev2;
  if (st.k > 2) {
    st.mu2 = std::fabs(r.gammaPrev2) > realmin()
                 ? (r.tauPrev2 - r.etaPrev2 * r.muPrev3 - r.thetaPrev2 * r.muPrev2) / r.gammaPrev2
                 : T(0);
  }
  st.mu1 = r.muPrev;
  if (st.k > 1) {
    st.mu1 = std::fabs(st.gammaA) > realmin() ? (r.tauPrev - r.etaPrev * r.muPrev2 - r.thetaPrev * st.mu2) / st.gammaA
                                              : T(0);
  }
  const T xt = vops::scaledHypot(st.mu2, r.xPartNorm, st.mu1);
  st.mu0 = 0;
  if (std::fabs(st.gamma) > realmin() && xt < st.xBound) {
    st.mu0 = (st.tau - r.eta * st.mu2 - st.thetaNew * st.mu1) / st.gamma;
    if (vops::scaledHypot(xt, st.mu0) > st.xBound) {
      r.flag = Flag::kNormBound;
      st.mu0 = 0;
    }
  } else if (prm_.relativeXNormBound && !(xt < st.xBound)) {
    r.flag = Flag::kNormBound;
    st.mu0 = 0;
  } else {
    r.flag = Flag::kCoordinateSkipped;
    st.mu0 = 0;
  }
  st.unchanged = st.mu0 == T(0) && st.mu1 == r.muPrev && st.mu2 == r.muPrev2;
  r.xPartNorm = vops::scaledHypot(r.xPartNorm, st.mu2);
  st.xnew = vops::scaledHypot(r.xPartNorm, st.mu1, st.mu0);
}

// The plain MINRES update while the condition estimate stays below the
// switch and nothing was refused; the QLP update from then on; none where a
// relative bound on ||x|| refused this iteration's.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::updateSolution() {
  const Recurrence<T>& r = rec_;
  const bool refused = prm_.relativeXNormBound && r.flag == Flag::kNormBound;
  if (refused) {
    // x stays the last complete iterate
  } else if (r.flag == Flag::kRunning && r.qlpCount == 0 && (r.Acond < prm_.qlpSwitchCond || prm_.useQlp == 0)) {
    plainUpdate();
  } else if (prm_.useQlp) {
    qlpUpdate();
  }
  rec_.mu = st_.mu0;
}

template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::plainUpdate() {
  const Step<T>& st = st_;
  std::swap(wPrev2_, wPrev_);  // wPrev2 <- wPrev <- w <- wPrev2
  std::swap(wPrev_, w_);
  Vector::axpby(T(1) / st.gammaTmp, v_, T(0), w_);
  if (st.k > 2) {
    Vector::axpbypcz(-(st.deltaQ / st.gammaTmp), wPrev_, -(st.epsQ / st.gammaTmp), wPrev2_, T(1), w_);
  } else if (st.k > 1) {
    Vector::axpy(-(st.deltaQ / st.gammaTmp), wPrev_, w_);
  }
  if (st.xnew < st.xBound) {
    Vector::axpy(st.tau, w_, x_);
  } else {
    rec_.flag = Flag::kNormBound;
  }
}

template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::qlpUpdate() {
  Recurrence<T>& r = rec_;
  const Step<T>& st = st_;
  const int k = st.k;
  ++r.qlpCount;
  if (r.qlpCount == 1) {
    // The plain directions in QLP form; xPart is x without their share.
    if (k > 3) Vector::axpbypcz(r.thetaPrev2, wPrev_, r.etaPrev, w_, r.gammaPrev3, wPrev2_);
    if (k > 2) Vector::axpby(r.theta, w_, r.gammaSave, wPrev_);
    if (k > 1) Vector::scale(r.gammaPrev, w_);
    x_.deepCopy(xPart_);
    Vector::axpbypcz(-r.muPrev, wPrev_, -r.mu, w_, T(1), xPart_);
  }
  wPrev_.deepCopy(wPrev2_);
  if (k == 1) {
    Vector::axpby(r.s1, v_, T(0), wPrev_);
    Vector::axpby(-r.c1, v_, T(0), w_);
  } else if (k == 2) {
    Vector::axpbypcz(r.c1, w_, r.s1, v_, T(0), wPrev_);
    Vector::axpby(-r.c1, v_, r.s1, w_);
  } else {
    w_.deepCopy(wPrev_);
    Vector::axpbypcz(r.s2, wPrev2_, -r.c2, v_, T(0), w_);
    Vector::axpby(r.s2, v_, r.c2, wPrev2_);
    Vector::axpbypcz(r.c1, wPrev_, r.s1, w_, T(0), v_);
    Vector::axpby(r.s1, wPrev_, -r.c1, w_);
    v_.deepCopy(wPrev_);
  }
  Vector::axpy(st.mu2, wPrev2_, xPart_);
  xPart_.deepCopy(x_);
  Vector::axpbypcz(st.mu1, wPrev_, st.mu0, w_, T(1), x_);
}

// The next right reflection, the norm, condition and residual estimates of
// this iteration, and the iteration's own stopping tests.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::estimatesAndFlags() {
  Recurrence<T>& r = rec_;
  Step<T>& st = st_;
  st.gammaSaveNew = st.gammaA;
  reflect(st.gammaA, r.epsNext, r.c2, r.s2, st.gammaB);
  st.Anew = std::max({std::fabs(st.gamma), st.gammaB, st.pnorm, r.Anorm});
  if (st.k == 1) {
    r.gammaMin = st.gamma;
    r.gammaMinPrev = st.gamma;
  } else {
    const T next = std::min({std::fabs(st.gamma), st.gammaB, r.gammaMinPrev});
    r.gammaMinPrev = r.gammaMin;
    r.gammaMin = next;
  }
  st.AcondNew = st.Anew / r.gammaMin;
  st.relArPrev = st.rootPrev / st.Anew;
  // A skipped coordinate keeps the last estimate, unless the recurrence is no
  // longer finite: the convergence test then sees the estimate as it is.
  st.rnew = r.flag == Flag::kCoordinateSkipped && std::isfinite(r.phi) ? r.rnormEst : r.phi;
  st.relresNew = st.rnew / (st.Anew * st.xnew + beta1_);

  if (r.flag == Flag::kRunning || r.flag == Flag::kCoordinateSkipped) {
    if (st.Anew * st.xnew * eps() >= beta1_) r.flag = Flag::kEigenvector;
    if (prm_.useQlp) {
      if (st.xnew >= st.xBound) r.flag = Flag::kNormBound;
      if (T(1) + st.relArPrev <= T(1)) r.flag = Flag::kLeastSquaresToPrecision;
      if (T(1) + st.relresNew <= T(1)) r.flag = Flag::kSolvedToPrecision;
      if (st.relArPrev <= ctx_->rtol) {
        r.flag = st.relresNew <= ctx_->rtol ? Flag::kSolved : Flag::kLeastSquares;
      } else if (st.relresNew <= ctx_->rtol) {
        r.flag = Flag::kSolved;
      }
    }
  }
  if (keepsPreviousEstimates(r.flag)) {
    st.rnew = r.rnormEst;
    st.relresNew = r.relres;
    st.AcondNew = r.Acond;
  }
}

// The context's check, the stop a flag asks for, the end of the Lanczos
// process and the limit; otherwise the new values become the carried ones.
template <typename T, typename G, typename L>
typename QlpIteration<T, G, L>::Next QlpIteration<T, G, L>::stopOrCarry() {
  Recurrence<T>& r = rec_;
  const Step<T>& st = st_;
  if (ctx_->normType) ctx_->rnorm = st.rnew;
  ctx_->xBefore = st.unchanged ? 1 : 0;
  ctx_->xnormBound = st.xBound;
  // The scale of the flag tests, which also sizes the rounding of the
  // least-squares measure and of any claim.
  ctx_->claimScale = st.Anew * st.xnew + beta1_;
  ctx_->claimNormA = st.Anew;
  ctx_->claimBeta1 = beta1_;
  ctx_->lsRelres = st.relArPrev;
  ctx_->lsFloor = eps() * ctx_->claimScale / st.rnew;
  Acur_ = st.Anew;
  if (minres_detail::reportAndTest<Impl>(ctx_, st.k)) return Next::kStop;
  // The flags of the residual tests are claims of the estimate.
  if (r.flag == Flag::kSolved || r.flag == Flag::kSolvedToPrecision) ctx_->claim = Impl::kRelresClaim;
  switch (r.flag) {
    case Flag::kSolved:
    case Flag::kLeastSquares:
    case Flag::kEigenvector:
      ctx_->reason = Impl::kConverged;
      return Next::kStop;
    case Flag::kSolvedToPrecision:
    case Flag::kLeastSquaresToPrecision:
      ctx_->reason = Impl::kConvergedToPrecision;
      return Next::kStop;
    case Flag::kNormBound:
      ctx_->reason = Impl::kSolutionNormBound;
      return Next::kStop;
    case Flag::kRunning:
    case Flag::kCoordinateSkipped:
      break;
  }
  if (st.betaNext == T(0)) {  // the Lanczos process ended: x is the least-squares solution
    ctx_->reason = Impl::kConverged;
    return Next::kStop;
  }

  r.betaPrev = r.beta;
  r.gammaPrev3 = r.gammaPrev2;
  r.tauPrev2 = r.tauPrev;
  r.AcondSaved = r.Acond;
  r.AnormSaved = r.Anorm;
  r.xnormSaved = r.xnorm;
  r.muPrev3 = r.muPrev2;
  if (st.k >= ctx_->maxIts) {
    ctx_->reason = Impl::kIterationLimit;
    return Next::kStop;
  }
  r.Anorm = st.Anew;
  r.beta = st.betaNext;
  r.gammaPrev2 = st.gammaB;
  r.gammaPrev = st.gamma;
  r.gammaSave = st.gammaSaveNew;
  r.muPrev = st.mu1;
  r.muPrev2 = st.mu2;
  r.theta = st.thetaNew;
  r.relres = st.relresNew;
  r.rnormEst = st.rnew;
  r.Acond = st.AcondNew;
  r.xnorm = st.xnew;
  r.tauPrev = st.tau;
  return Next::kIterate;
}

template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::printRow(int row, Flag flag, T rn, T arn, T rel, T relAr, T an, T ac, T xn) const {
  std::printf("%s %5d   %2d %10.2e %10.2e   %10.2e %10.2e %10.2e %10.2e %10.2e\n", rec_.qlpCount == 1 ? "P" : " ",
              row, static_cast<int>(flag), double(rn), double(arn), double(rel), double(relAr), double(an),
              double(ac), double(xn));
}

// The last row, computed from x itself; after the curvature and inexact exits
// with the estimates carried into the previous iteration.
template <typename T, typename G, typename L>
void QlpIteration<T, G, L>::printFinalRow(bool early) {
  const Recurrence<T>& r = rec_;
  const T xf = Vector::normL2(x_);
  A_.matVec(x_, r1_, nullptr);
  Vector::axpby(T(1), b_, T(-1), r1_);
  const T rf = Vector::normL2(r1_);
  A_.matVec(r1_, r2_, nullptr);
  const T arf = Vector::normL2(r2_);
  const T relf = rf / (xf * Acur_ + beta1_);
  const T relArf = rf > realmin() ? arf / (Acur_ * rf) : T(0);
  if (early) {
    printRow(ctx_->its, r.flag, rf, arf, relf, relArf, r.AnormSaved, r.AcondSaved, r.xnormSaved);
  } else {
    printRow(ctx_->its, r.flag, rf, arf, relf, relArf, r.Anorm, r.Acond, r.xnorm);
  }
}

}  // namespace

template <typename T, typename GlobalIndex, typename LocalIndex>
int MinResImpl<T, GlobalIndex, LocalIndex>::KSPSolve_MINRES(Operator& A, KSP* ctx) {
  QlpIteration<T, GlobalIndex, LocalIndex> iteration(A, ctx);
  if (iteration.start()) iteration.run();
  return 0;
}

#define QUARN_INSTANTIATE(Class, V, G, L) \
  template int Class<V, G, L>::KSPSolve_MINRES(ParMatrixFreeT<V, G, L>&, Class<V, G, L>::KSP*);
QUARN_MINRES_INSTANCES(QUARN_INSTANTIATE, MinResImpl)
#undef QUARN_INSTANTIATE

}  // namespace quarn
