// MINRES for symmetric, possibly indefinite systems with a symmetric positive
// definite preconditioner: the classic recurrence ("standard") or MINRES-QLP
// ("qlp"), run on a context filled for each solve.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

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
  // (the estimate below rtol). iters is the iteration count, relres the final
  // residual estimate itself, not divided by ||b||.
  // Precondition: b and x are one-column vectors fitting A, on A's device.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;

 private:
  using Impl = MinResImpl<T, GlobalIndex, LocalIndex>;
  // The test installed in the context, with the solver as testContext: a
  // residual estimate that is not finite stops the iteration (see
  // KrylovSolverT::notFinite); otherwise the iteration limit past maxIts, then
  // convergence when rnorm < rtol (strictly).
  static int convergenceTest(typename Impl::KSP* ctx, int it, T rnorm, int* reason, void* solver);
};

}  // namespace quarn
