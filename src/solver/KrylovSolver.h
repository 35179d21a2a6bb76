// The frame the iterative Krylov solvers share: their own iteration limit and
// tolerances beside the ParSolverT fields, one create that reads them, and the
// steps around a method's recurrence (zero right-hand side, initial residual,
// stopping tolerance, progress lines, printed residual table, results).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/Complex.h"
#include "mat/ParMatrix.h"
#include "operators/ParSolver.h"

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

  // The quantities of one solve that the frame's steps share.
  struct SolveState {
    Real bnorm = 0;
    Real r0 = 0;
    Real tol = 0;
    // Convergence claims that the measured residual did not bear out so far,
    // and the measured value of the latest of them.
    int failedClaims = 0;
    Real lastFailed = 0;
    int firstFailedAt = 0;  // the iteration of the first failed claim
    bool stalled = false;   // sayStalls has written its line
    // A line has said that the solve stops on a value that is not finite (a
    // residual, or x itself).
    bool stopSaid = false;
  };

  // What a convergence claim of the recurrence comes to once x is measured.
  enum class Claim {
    kHolds,   // the measured residual passes the test: converged
    kGoesOn,  // it does not: the solve goes on from the measured residual
    kStops,   // it does not, and going on no longer pays (or x is not finite)
  };
  // Failed claims after which a solve stops at the latest, and the factor by
  // which a failed claim must improve on the previous one for the solve to go
  // on: restarts from the true residual win nearly all they can in the first
  // one or two, and a tolerance below the attainable accuracy fails each one
  // at about the same level.
  static constexpr int kMaxFailedClaims = 3;
  static constexpr double kClaimProgress = 0.5;
  // Once a claim failed, the solve ends at the latest after this many times
  // the iterations of that claim, whether or not another claim comes: the
  // residual of a system without a solution may never be claimed again.
  static constexpr int kItersPerFirstClaim = 4;

  // Step 1 and 2: records the rank, takes ||b||; for b = 0 fills x with zero,
  // writes iters 0 and relres 0 and returns true (x = 0 is exact).
  // Precondition: b is a one-column vector on x's device.
  bool zeroRightHandSide(const Vector& b, Vector& x, SolveState& f, int& iters, double& relres);
  // Solves through a copy of b and x scaled by 2^-e, e = ilogb(bnorm), when
  // ||b|| = bnorm lies so far from 1 (e beyond a quarter of Real's exponent
  // range) that the squares in the solve's inner products would underflow or
  // overflow: the iterates scale with b, and a power of two scales exactly.
  // "atol" (and "rtol" where absoluteTolerance) is scaled for that solve and
  // restored; x is scaled back, and relres too where it is absolute. Returns
  // false, doing nothing, for any other bnorm. Precondition: as solve.
  bool solvedScaled(Preconditioner& P, Operator& A, const Vector& b, Vector& x, Real bnorm, int& iters,
                    double& relres);
  // Whether the solver's rtol and relres are absolute (not relative to ||b||).
  virtual bool absoluteTolerance() const { return false; }
  // A work vector shaped like A's rows on A's device and communicator.
  static Vector workVector(const Operator& A);
  // count such work vectors.
  static std::vector<Vector> workVectors(const Operator& A, std::int64_t count);
  // r = b - A x, or r = b without a product when x is all zero (w receives A x).
  // Returns ||r||. Precondition: r and w are work vectors of A.
  static Real initialResidual(Operator& A, const Vector& b, const Vector& x, Vector& r, Vector& w);
  // tol = max(atol, btol ||b||, rtol ||r0||), formed in double and rounded to Real.
  Real tolerance(Real bnorm, Real r0) const;
  // beginSolve, the status line of iteration 0 and, with verb, the table head
  // (banner first) and row 0.
  void openReport(const char* banner, const SolveState& f);
  // Row k of the table, when verb > 0 on rank 0.
  void printRow(int k, Real res, const SolveState& f) const;
  // Writes iters and relres = ||b - A x|| / ||b|| for the returned x (NaN
  // where x is not finite) and closes the progress lines, after sayIfCapped.
  // trueRes is ||b - A x|| where the solve measured it for this x, negative
  // where not: then it is measured here in work (one product).
  // Precondition: work is a work vector of A.
  void closeReport(Operator& A, const Vector& b, const Vector& x, Vector& work, int k, Real trueRes,
                   SolveState& f, int& iters, double& relres);
  // r := b - A x; returns ||r|| (one product). When x itself is not finite
  // (an unknown that the product never reads can overflow unseen) returns NaN
  // after one INFO line, unless one has said why the solve stops, and records
  // the stop in f. Precondition: r is a work vector of A.
  Real measure(Operator& A, const Vector& b, const Vector& x, Vector& r, int k, SolveState& f) const;
  // The recurrence claims convergence after iteration k (res <= tol), but its
  // residual drifts from b - A x near the rounding floor and on systems
  // without a solution: r := b - A x and trueRes := ||r||, then judgeClaim.
  // res becomes trueRes unless the claim holds.
  Claim confirm(Operator& A, const Vector& b, const Vector& x, Vector& r, int k, Real& res, Real& trueRes,
                SolveState& f) const;
  // The verdict on a claim after iteration k whose estimate was estimate and
  // whose value measured from x is measured (passes: whether that value
  // passes the solve's test; tol is shown in the lines). The first failed
  // claim of a solve says once that the solve goes on; the solve stops, with
  // one line, at the kMaxFailedClaims-th failed claim or at one that does not
  // improve on the previous by kClaimProgress. A NaN measured value stops at
  // once (its line is the measurement's).
  Claim judgeClaim(int k, Real estimate, Real measured, bool passes, Real tol, SolveState& f) const;
  // The name of the measured value in those lines.
  virtual const char* measuredName() const { return "||b - A x||"; }
  // The line of a solve that stops on failed claims after iteration k, at the
  // measured value measured; records it in f.
  void sayStalls(int k, Real measured, Real tol, SolveState& f) const;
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
    if (!f.stopSaid && this->notFinite(k, res)) f.stopSaid = true;
    return f.stopSaid;
  }
  // True on rank 0: breakdown messages are printed whatever verb says.
  bool printsMessages() const { return this->myrank == 0; }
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
