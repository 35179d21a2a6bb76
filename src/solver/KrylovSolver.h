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
  };

  // Step 1 and 2: records the rank, takes ||b||; for b = 0 fills x with zero,
  // writes iters 0 and relres 0 and returns true (x = 0 is exact).
  // Precondition: b is a one-column vector on x's device.
  bool zeroRightHandSide(const Vector& b, Vector& x, SolveState& f, int& iters, double& relres);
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
  // Writes iters and relres (res / ||b||) and closes the progress lines.
  void closeReport(int k, Real res, const SolveState& f, int& iters, double& relres);
  // The same where res is a recurrence's estimate: relres is the true ratio
  // whenever the estimate hides it (see reportedRelres). trueRes is
  // ||b - A x|| for the final x where the solve measured it, negative where
  // not: then it is measured here in work (one product), unless res is not
  // finite and the solve reports that. Precondition: work is a work vector of A.
  void closeReport(Operator& A, const Vector& b, const Vector& x, Vector& work, int k, Real res, Real trueRes,
                   const SolveState& f, int& iters, double& relres);
  // r := b - A x; returns ||r|| (one product). Precondition: r is a work
  // vector of A.
  static Real trueResidual(Operator& A, const Vector& b, const Vector& x, Vector& r);
  // The recurrence claims convergence after iteration k (res <= tol), but its
  // residual drifts from b - A x near the rounding floor and on systems
  // without a solution: r := b - A x and trueRes := ||r||. True when x bears
  // the claim out. Otherwise res := trueRes, the residual the solve goes on
  // from, after one INFO line the first time in a solve (warned records it).
  bool claimHolds(Operator& A, const Vector& b, const Vector& x, Vector& r, int k, Real& res, Real& trueRes,
                  const SolveState& f, bool& warned) const;
  // relres for an estimate res and the true residual trueRes of the same x:
  // the true ratio when it is not a number, or when it exceeds both ten times
  // the estimate's ratio and the tolerance the solve aimed at (rtol, or
  // tol / ||b|| when atol or btol raised it); otherwise the estimate's ratio.
  // A solve that truly converged therefore reports its estimate unchanged,
  // and none reports a ratio its x contradicts.
  double reportedRelres(Real res, Real trueRes, const SolveState& f) const;
  // Whether the loop begins another iteration after k completed ones: res
  // finite (see notFinite), above tol, and fewer than max_its iterations done.
  bool continues(int k, Real res, const SolveState& f) const {
    return !this->notFinite(k, res) && res > f.tol && k < max_its;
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
