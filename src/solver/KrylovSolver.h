// The frame the iterative Krylov solvers share: their own iteration limit and
// tolerances beside the ParSolverT fields, one create that reads them, and the
// steps around a method's recurrence (zero right-hand side, initial residual,
// stopping tolerance, progress lines, printed residual table, results).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernels/Complex.h"
#include "mat/ParMatrix.h"
#include "operators/ParSolver.h"
#include "solver/BestIterate.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class KrylovSolverT : public ParSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Base = ParSolverT<Value, GlobalIndex, LocalIndex>;
  using Operator = typename Base::Operator;
  using Preconditioner = typename Base::Preconditioner;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using Real = RealType<Value>;
  using Base::solve;

  // The solver's own settings; the same keys also fill the ParSolverT fields of
  // those names, which the Krylov solvers do not read.
  int max_its = 1000;
  double rtol = 1e-8;
  double btol = 0;
  double atol = 0;
  int verb = 0;  // > 0: the residual table on standard output

  // Nothing to prepare: the matrix comes with every solve.
  void setup(const Operator&) override {}

  // Reads "verbose", "rtol", "max_its" into the ParSolverT fields, sets the
  // display name, then "max_its", "rtol", "btol", "atol", "verb" into the own
  // fields; only keys present in an object params are read. Integer keys go
  // through readInt (std::invalid_argument beyond int); a value of another JSON
  // type raises the JSON type error. Precondition: none.
  int createFrame(const nlohmann::json& params, const std::string& displayName);

 protected:
  // A method's own keys that come between "atol" and "verb"; none by default.
  virtual void readKeysBeforeVerb(const nlohmann::json&) {}

  // Why a solve stopped before its tolerance or its iteration limit ended it.
  enum class Stop {
    kNone,
    kNotFinite,  // a residual, or x itself, is not finite
    kStalls,     // ||b - A x|| stopped improving above the tolerance
    kBreakdown,  // a quotient of the recurrence vanished, or an indefinite operator showed
    kNormBound,  // MINRES-QLP refused an update beyond its bound on ||x||
    kOwnTest,    // MINRES-QLP's own tests ended it above the tolerance
  };

  // The quantities of one solve that the frame's steps share.
  struct SolveState {
    Real bnorm = 0;
    Real r0 = 0;
    Real tol = 0;
    // The solve's values times 2^e are in the caller's units: e is not 0 in
    // the solve of a scaled copy (see solvedScaled), and the lines show
    // values times 2^e.
    int e = 0;
    // Convergence claims that the measured residual did not bear out so far,
    // the measured value of the latest of them, and the iteration of the
    // first.
    int failedClaims = 0;
    int failedChecks = 0;  // likewise, checks of x where an estimate stalls (MINRES)
    Real lastFailed = 0;
    int firstFailedAt = 0;
    // Restarted cycle ends in a row that did not bring a new smallest
    // measured value (bestX keeps the record).
    int endsWithoutGain = 0;
    // A lower bound on ||A|| (flexible GMRES finds one from its Arnoldi
    // steps), for the rounding floor of a cycle end; 0 where none is known.
    Real normA = 0;
    Stop stop = Stop::kNone;
    // The stop came within an iteration before x changed: x is the iterate
    // of the iteration before.
    bool xBefore = false;
    // The x the solve returns where it ends above its tolerance, with the
    // record of the smallest measured value, and the residual vector its
    // measurements use (made by the first).
    BestIterate<Vector, Real> bestX;
    Vector spare;
    // A value of the solve in the caller's units, for the lines.
    double shown(Real v) const { return std::ldexp(static_cast<double>(v), e); }
  };

  // What a convergence claim of the recurrence comes to once x is measured.
  enum class Claim {
    kHolds,   // the measured residual passes the test: converged
    kGoesOn,  // it does not: the solve goes on from the measured residual
    kStops,   // it does not, and going on no longer pays (or x is not finite)
  };
  // Failed claims that are not close to the tolerance after which a solve
  // stops at the latest, and the factor by which such a claim must shrink
  // the distance of the previous one to the tolerance for the solve to go
  // on: restarts from the true residual win nearly all they can in the first
  // one or two, and a tolerance below the attainable accuracy fails each one
  // at about the same level.
  static constexpr int kMaxFailedClaims = 3;
  static constexpr double kClaimProgress = 0.5;
  // A failed claim within this fraction of the tolerance above it is close:
  // while each such claim improves on the previous one the solve goes on.
  static constexpr double kCloseClaim = 0.25;
  // Once a claim failed, the solve ends at the latest after this many times
  // the iterations of that claim, whether or not another claim comes: the
  // residual of a system without a solution may never be claimed again.
  static constexpr int kItersPerFirstClaim = 4;
  // Restarted cycle ends in a row without a new smallest ||b - A x|| after
  // which a solve stops: a minimal-residual cycle never raises the residual
  // in exact arithmetic, so a cycle that gains nothing marks the rounding
  // floor or a stagnation that every later cycle repeats.
  static constexpr int kEndsWithoutGain = 3;
  // A cycle end counts as at the rounding floor where its ||b - A x|| lies
  // within this factor of eps (||A|| ||x|| + ||b||). Above it, cycle ends
  // that gain nothing may be a plateau that later cycles leave (a cycle of a
  // few steps can repeat one value for hundreds of iterations and then go
  // on): such a solve stops only once the iterations since its smallest
  // value reach kPlateauFactor times those that found it.
  static constexpr double kFloorFactor = 16;
  static constexpr int kPlateauFactor = 8;

  // Step 1 and 2: records the rank, takes ||b||; for b = 0 fills x with zero,
  // writes iters 0 and relres 0 and returns true (x = 0 is exact).
  // Precondition: b is a one-column vector on x's device.
  bool zeroRightHandSide(const Vector& b, Vector& x, SolveState& f, int& iters, double& relres);
  // r := b - A x, or r := b without a product when x is all zero;
  // f.r0 := ||r||, the first smallest value (f.bestX). An x that is not finite (an unknown the product never
  // reads can be infinite unseen) makes f.r0 NaN, after the line of measure.
  // Precondition: r is a work vector of A.
  void initialResidual(Operator& A, const Vector& b, const Vector& x, Vector& r, SolveState& f) const;
  // After initialResidual. When ||r|| = f.r0 lies so far from 1 (its exponent
  // beyond a quarter of Real's exponent range, see scaleExponent) that the
  // squares in the solve's inner products would underflow or overflow, solves
  // A d = 2^-e r from d = 0 by the same method (e = ilogb(f.r0)), adds 2^e d
  // to x, writes iters and relres (measured from the returned x, see
  // measuredRelres) and returns true. The iterates scale with r, and a power
  // of two scales exactly: the solve of the copy takes the same steps in the
  // caller's units. Otherwise sets f.tol (and, within the solve of a scaled
  // copy, f.e and f.bnorm in that copy's units, f.tol from the copy's own
  // ||r0||, which is exact where a subnormal caller's is not) and returns false.
  // Precondition: as solve; r as left by initialResidual.
  bool solvedScaled(Preconditioner& P, Operator& A, const Vector& b, Vector& x, const Vector& r, SolveState& f,
                    int& iters, double& relres);
  // The e of solvedScaled for ||r|| = rnorm, 0 where no scaling is needed.
  virtual int scaleExponent(Real rnorm) const;
  // relres of the x that a solve through a scaled copy returns, measured in
  // the caller's units: ||b - A x|| / ||b||, NaN where x is not finite.
  virtual double measuredRelres(Preconditioner& P, Operator& A, const Vector& b, const Vector& x, int k,
                                SolveState& f);
  // initialResidual, solvedScaled and openReport: false when the solve is
  // complete (solved through a scaled copy), true when the method's
  // recurrence is to run. Precondition: as those.
  bool startSolve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, Vector& r, const char* banner,
                  SolveState& f, int& iters, double& relres);
  // A work vector shaped like A's rows on A's device and communicator.
  static Vector workVector(const Operator& A);
  // count such work vectors.
  static std::vector<Vector> workVectors(const Operator& A, std::int64_t count);
  // tol = max(atol, btol ||b||, rtol ||r0||), formed in double and rounded
  // to Real, for norms in the units of a copy scaled by 2^-e (e = 0: the
  // caller's own).
  Real tolerance(Real bnorm, Real r0, int e = 0) const;
  // beginSolve, the status line of iteration 0 and, with verb, the table head
  // (banner first) and row 0.
  void openReport(const char* banner, const SolveState& f);
  // Row k of the table, when verb > 0 on rank 0.
  void printRow(int k, Real res, const SolveState& f) const;
  // The closing line of a solve that reports iters and relres; within the
  // solve of a scaled copy, hands its stop to the caller instead.
  void closeLines(int iters, double relres, const SolveState& f);
  // Writes iters and relres = ||b - A x|| / ||b|| for the returned x (NaN
  // where x is not finite) and closes the progress lines, after sayIfCapped.
  // trueRes is ||b - A x|| where the solve measured it for this x, negative
  // where not: then it is measured here in work (one product). Within the
  // solve of a scaled copy the caller closes the lines (solvedScaled).
  // Precondition: work is a work vector of A.
  void closeReport(Operator& A, const Vector& b, Vector& x, Vector& work, int k, Real trueRes,
                   SolveState& f, int& iters, double& relres);
  // r := b - A x; returns ||r|| (one product). When x itself is not finite
  // (an unknown that the product never reads can overflow unseen) returns NaN
  // after one line at stopSeverity, unless one has said why the solve stops,
  // and records the stop in f. Precondition: r is a work vector of A.
  Real measure(Operator& A, const Vector& b, const Vector& x, Vector& r, int k, SolveState& f) const;
  // The recurrence claims convergence after iteration k (res <= tol), but its
  // residual drifts from b - A x near the rounding floor and on systems
  // without a solution: r := b - A x and trueRes := ||r||, then judgeClaim.
  // res becomes trueRes unless the claim holds.
  Claim confirm(Operator& A, const Vector& b, const Vector& x, Vector& r, int k, Real& res, Real& trueRes,
                SolveState& f) const;
  // The verdict on a claim after iteration k whose estimate was estimate and
  // whose value measured from x is measured (passes: whether that value
  // passes the solve's test against tol). The first failed claim of a solve
  // that goes on says so once, after failed checks too. A failed claim that does not improve
  // on the previous one stops the solve, with one line (sayStalls); so does
  // one that is not close to tol (kCloseClaim) where it is the
  // kMaxFailedClaims-th or does not shrink the previous claim's distance to
  // tol by kClaimProgress. A close claim that improves goes on. A NaN
  // measured value stops at once (its line is the measurement's).
  // A check (check: what prompted it) counts apart from the claims and goes
  // on while it halves the previous failed value; the solve's first check
  // that goes on says so in its own line, after failed claims too.
  Claim judgeClaim(int k, Real estimate, Real measured, bool passes, Real tol, SolveState& f,
                   const char* check = nullptr) const;
  // The verdict on ||b - A x|| = measured at the end of a restarted cycle
  // after iteration k that claimed nothing, already offered (keepMeasured,
  // which said whether it gained: a new smallest measured value), for x of
  // norm xnorm (read only where it did not gain): the solve stops, with one
  // line, at the kEndsWithoutGain-th cycle end in a row without a gain where
  // the value lies at the rounding floor (kFloorFactor, with f.normA), on a
  // plateau above it once kPlateauFactor allows, and goes on otherwise.
  Claim judgeCycleEnd(int k, Real measured, bool gained, Real xnorm, SolveState& f) const;
  // Offers x after iteration k, whose ||b - A x|| was measured, as the x to
  // return (see BestIterate); true where it is a new smallest measured value.
  bool keepMeasured(int k, const Vector& x, Real measured, SolveState& f) const {
    return f.bestX.offerMeasured(k, x, measured);
  }
  // Offers x after iteration k, whose recurrence estimates its residual at
  // estimate (copied once per halving at most).
  void keepEstimate(int k, const Vector& x, Real estimate, SolveState& f) const {
    f.bestX.offerEstimate(k, x, estimate);
  }
  // Where the solve ends above its tolerance after k iterations, with x the
  // iterate of iteration k (k - 1 where f.xBefore), of measured value
  // finalValue: decides which x it returns and says so in one line (see
  // sayUnconverged); returns that x's measured value. The user's solve
  // returns the x of the smallest measured value it offered (see
  // BestIterate), whatever ended it. A solve that a component runs
  // (runsInComponent) and that its iteration limit ended, no claim or check
  // having failed and nothing else having stopped it, keeps the x its
  // iteration reached, so the component computes the same thing at every
  // call; an x that is not finite always gives way to the best finite one.
  Real endAbove(Vector& x, int k, Real finalValue, SolveState& f) const;
  // The line of a solve that ends after k iterations above its tolerance and
  // returns the x of iteration at, of measured value value (at stopSeverity).
  void sayUnconverged(int k, int at, Real value, const SolveState& f) const;
  // The name of the measured value in those lines.
  virtual const char* measuredName() const { return "||b - A x||"; }
  // The line of a solve that stops after iteration k because its measured
  // value, measured, no longer improves above tol (why: what showed it), at
  // stopSeverity; records the stop in f.
  void sayStalls(int k, Real measured, Real tol, const std::string& why, SolveState& f) const;
  // sayStalls for a solve that ended after k iterations on budget(f), cut
  // short by a failed claim, with measured above tol, unless a line already
  // said why it stops.
  void sayIfCapped(int k, Real measured, Real tol, SolveState& f) const;
  // The iterations the solve may take: max_its, or fewer once a claim failed
  // (kItersPerFirstClaim).
  int budget(const SolveState& f) const;
  // Whether the loop begins another iteration after k completed ones: x and
  // res finite (see notFinite), res above tol, and fewer than budget(f)
  // iterations done.
  bool continues(int k, Real res, SolveState& f) const {
    return !stopsNotFinite(k, res, f) && res > f.tol && k < budget(f);
  }
  // x was measured not finite, or res is not finite (one line, notFinite).
  bool stopsNotFinite(int k, Real res, SolveState& f) const {
    if (f.stop == Stop::kNone && this->notFinite(k, res)) f.stop = Stop::kNotFinite;
    return f.stop == Stop::kNotFinite;
  }
  // The status line of iteration k with the residual res, in the caller's
  // units.
  void logStatus(int k, Real res, const SolveState& f) {
    this->logSolverStatus(k, static_cast<Real>(f.shown(res)), res / f.r0, res / f.bnorm);
  }
  // True on rank 0: breakdown messages are printed whatever verb says.
  bool printsMessages() const { return this->myrank == 0; }
  // Records why the solve stops, where nothing stopped it before; xBefore:
  // within an iteration, before x changed.
  static void recordStop(Stop why, bool xBefore, SolveState& f) {
    if (f.stop != Stop::kNone) return;
    f.stop = why;
    f.xBefore = xBefore;
  }

 private:
  // Set while this solver solves a scaled copy for a caller (solvedScaled):
  // the copy's values times 2^e are in the caller's units, and bnorm is the
  // caller's ||b|| in the copy's units; stop is what the copy's solve said of
  // its end.
  struct Scaling {
    bool active = false;
    int e = 0;
    Real bnorm = 0;
    Stop stop = Stop::kNone;
  };
  Scaling scaling_;

  // judgeClaim's verdict on a failed claim (a failed check) of value
  // measured: whether the solve goes on. first: the solve's first failure.
  bool claimGoesOn(Real measured, Real tol, bool first, SolveState& f) const;
  bool checkGoesOn(Real measured, bool first, SolveState& f) const;
};

// A Krylov value zero: both parts zero for complex values.
template <class Value>
inline bool isZero(const Value& v) {
  return v == Value(0);
}

}  // namespace quarn

namespace quarn {
#define QUARN_EXTERN_KRYLOV(Class, V, G, L) extern template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_KRYLOV, KrylovSolverT)
#undef QUARN_EXTERN_KRYLOV
}  // namespace quarn
