// MINRES for symmetric, possibly indefinite systems with a symmetric positive
// definite preconditioner: the classic recurrence ("standard") or MINRES-QLP
// ("qlp"), run on a context filled for each solve.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "solver/KrylovSolver.h"
#include "solver/MinResImpl.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class SolverMINRES_T : public KrylovSolverT<T, GlobalIndex, LocalIndex> {
 public:
  using Krylov = KrylovSolverT<T, GlobalIndex, LocalIndex>;
  using typename Krylov::Operator;
  using typename Krylov::Preconditioner;
  using typename Krylov::Vector;
  using ParSolverT<T, GlobalIndex, LocalIndex>::solve;

  std::string algo = "standard";  // "standard" or "qlp"
  int monitor = 0;                // the QLP table

  // The frame's keys with display name "MINRES", then "algo" (a string;
  // anything but "standard" or "qlp" raises std::invalid_argument naming it)
  // and "monitor". Precondition: none.
  int create(const nlohmann::json& params);

  // Solves A x = b. Only own max_its and rtol are read: the test is absolute
  // (the estimate below rtol). A stop on a residual test is confirmed from x
  // (one product and one application of P); when x does not bear it out, the
  // iteration runs again from x, within the frame's bound on failed claims.
  // iters counts the iterations of all runs; relres is the reported quantity
  // measured from the returned x, not divided by ||b|| (see measure).
  // "qlp" bounds ||A|| ||x|| / ||r0||_P by 1/(4 eps) (estimates of ||A|| and
  // of the P^-1-norm of x - x0): an iteration k that would cross it stops the
  // solve at the iterate of k - 1, with one WARNING line.
  // Precondition: b and x are one-column vectors fitting A, on A's device.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;

 protected:
  const char* measuredName() const override { return "the measured residual"; }
  // The quantity of the latest solve's measure, from x, in the caller's
  // units (not divided by ||b||).
  double measuredRelres(Preconditioner& P, Operator& A, const Vector& b, const Vector& x, int k,
                        typename Krylov::SolveState& f) override;

 private:
  using Impl = MinResImpl<T, GlobalIndex, LocalIndex>;
  // One run of the chosen iteration on ctx.
  void iterate(Operator& A, typename Impl::KSP& ctx) const;
  // The quantity a run's rnorm estimates, formed from x after iteration k:
  // normScale sqrt(r' P r) for r = b - A x, or ||r|| where r' P r is not
  // positive; NaN (see KrylovSolverT::measure) when x is not finite. r' P r
  // is formed for r scaled by a power of two where ||r|| lies far from 1, so
  // the quantity scales with b wherever it is representable. r and z are
  // work vectors of A. plain, where given, receives ||b - A x||.
  T measure(Preconditioner& P, Operator& A, const Vector& b, const Vector& x, Vector& r, Vector& z, T normScale,
            int k, typename Krylov::SolveState& f, T* plain = nullptr) const;
  // The same for ctx's x and measure, in work vectors 0 and 1.
  T measure(Preconditioner& P, Operator& A, typename Impl::KSP& ctx, int k, typename Krylov::SolveState& f,
            T& plain) const;
  // The classic estimate is exact in exact arithmetic; where it has not
  // halved in twice the iterations its last halving took (at least
  // kCheckWindow), x is measured (a check). A measured
  // value within the tolerance ends the run as converged; one more than
  // kDecoupled times the estimate shows that the estimate has parted from
  // b - A x at the rounding floor, and the run ends as a claim that x did
  // not bear out (the solve goes on from x, or stops, as after a claim).
  // Otherwise the estimate is honest and the run goes on.
  static constexpr int kCheckWindow = 30;
  static constexpr double kDecoupled = 4;
  // On a system without a solution the least-squares measure falls to the
  // floor its rounding allows and rises again as x drifts in float, while the
  // residual estimate stays at the least-squares residual. Where the measure
  // has risen kReversal times above its smallest value (at most once per
  // halving of that value), the copy of x near the smallest value (within
  // twice it) is measured and offered. The solve stops there, as no test can
  // pass, where the rise was sharp (the copy no more than kCheckWindow
  // iterations old), the smallest value lay at the rounding floor
  // (kFloorFactor), the estimate fell by less than kLeastSquaresFlat of
  // itself over the last kCheckWindow iterations and the copy bears its
  // estimate out (kDecoupled). A slow rise is a plateau of the measure on a
  // system that the arithmetic still solves, however slowly.
  static constexpr double kReversal = 4;
  static constexpr double kLeastSquaresFlat = 1.0 / 16;
  // What MINRES-QLP's watch on its least-squares measure, ||A r|| / (||A||
  // ||r||), keeps within a run: its smallest value and the rounding floor
  // there, the value at the last reversal, the residual estimates of the
  // last kCheckWindow iterations (from the run's first), and a copy of x
  // taken where the measure has halved since the last copy.
  struct LeastSquaresWatch {
    T smallest = 0, floorAtSmallest = 0, reversedAt = 0;
    T first = 0;
    std::array<T, kCheckWindow> recent{};
    Vector copy;
    T copyMark = 0, copyEstimate = 0;
    int copyAt = -1;
    void restart(T rnorm) {
      smallest = reversedAt = copyMark = std::numeric_limits<T>::infinity();
      first = rnorm;
      copyAt = -1;
    }
  };
  // The context's testContext during a solve: the solver, the absolute
  // tolerance in the solve's units (rtol where the solve is the caller's),
  // and the iterations of the runs before the current one (the lines count
  // from the solve's start).
  struct Run {
    const SolverMINRES_T* solver;
    T tol;
    int done;
    // The classic iteration's watch on its estimate (watch): the estimate at
    // its last halving or check (mark, markAt), the iteration the test saw
    // last (a claim's own test sees it again and watches nothing), and a run
    // that ended on a check x did not bear out, with the value measured.
    bool watch = false;
    bool lsWatch = false;  // QLP's watch on its least-squares measure (ls)
    T mark = 0;
    int markAt = 0;
    int interval = 0;  // the iterations between the last two halvings
    int lastIt = -1;
    bool checked = false;
    T checkedValue = 0;
    int checkedSince = 0;  // the solve's iteration of the last halving before a check
    // What a check measures with: the solve's P, A and state, and two work
    // vectors made at the first check.
    Preconditioner* P = nullptr;
    Operator* A = nullptr;
    typename Krylov::SolveState* f = nullptr;
    std::vector<Vector> spare;
    LeastSquaresWatch ls;
    // A run that the least-squares watch ended at the floor: the copy's
    // measured value and the smallest least-squares measure (-1: none).
    T floorValue = -1;
    T floorSmallest = 0;
  };
  // The least-squares watch after iteration it of a run with estimate rnorm.
  void watchLeastSquares(typename Impl::KSP* ctx, int it, T rnorm, Run& run, int* reason) const;
  // The watch after iteration it of a run with estimate rnorm.
  void watchEstimate(typename Impl::KSP* ctx, int it, T rnorm, Run& run, int* reason) const;
  // Where an x of "qlp" that measured measured lies against smallest, the
  // smallest value the solve measured before (the start's included): below
  // it by more than the rounding of the quantity at x, within that rounding
  // (either side), or above it by more. current: x is the iterate whose
  // estimates ctx holds (||x|| as QLP estimates it counts too; otherwise a
  // copy of an earlier iterate, whose plain norm alone counts).
  // plainAboveStart: ||b - A x|| lies above the start's.
  enum class Standing { kBelow, kWithinRounding, kAbove };
  Standing standingOf(const typename Impl::KSP& ctx, const Vector& x, bool current, T measured, T smallest,
                      bool plainAboveStart) const;
  // Whether x, of value value and ||b - A x|| = plain, earns credit as the x
  // to return: not where it drifted (plain above the start's) and its value
  // lies within rounding of the smallest measured (its ||x|| may have
  // drifted far, and its gain is rounding).
  bool credits(const typename Impl::KSP& ctx, const Vector& x, bool current, T value, T plain,
               const typename Krylov::SolveState& f) const;
  static bool earnsCredit(Standing standing, bool drifted) {
    return !(drifted && standing == Standing::kWithinRounding);
  }
  // The verdict on the claim that ended a run (run.done iterations so far),
  // whose x measured measured (plain: its ||b - A x||): kHolds ends the
  // solve, converged where the value is within the tolerance (QLP's
  // rounding-level claim holds above it), and kGoesOn or kStops as
  // judgeClaim says. A relative claim counts only where its x measures below
  // every value measured before beyond rounding; within rounding the solve
  // stalls there; further above, the claim is judged like a check against
  // the smallest value. A drifted x (plain above the start's ||b - A x||)
  // within rounding of the smallest value is not offered as the x to
  // return, and where the solve stops on it measured becomes infinite, so
  // that the x of the smallest value returns.
  typename Krylov::Claim judgeRunClaim(typename Impl::KSP& ctx, const Run& run, T& measured, T plain,
                                       typename Krylov::SolveState& f, bool& converged) const;
  // Records in f why the run that ended after iteration k of the solve
  // stopped, where something other than its tests or its limit stopped it
  // (with the bound's line).
  void recordRunStop(const typename Impl::KSP& ctx, int k, typename Krylov::SolveState& f) const;
  // The line (at stopSeverity) of a solve that the bound on ||x|| stopped after
  // iteration k (of the solve), with the bound in the caller's units.
  void sayNormBound(const typename Impl::KSP& ctx, int k, const typename Krylov::SolveState& f) const;
  // normScale of the latest solve, for measuredRelres.
  T normScale_ = 1;
  // The test installed in the context, with a Run as testContext: a residual
  // estimate that is not finite stops the iteration (see
  // KrylovSolverT::notFinite); otherwise the iteration limit past maxIts, then
  // convergence when rnorm < the run's tol (strictly).
  static int convergenceTest(typename Impl::KSP* ctx, int it, T rnorm, int* reason, void* testContext);
};

}  // namespace quarn
