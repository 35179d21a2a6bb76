// Preconditioned conjugate gradients for symmetric (Hermitian) positive
// definite systems, with the preconditioner applied to the residual, z = P(r).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "solver/KrylovSolver.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class SolverPCG_T : public KrylovSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Krylov = KrylovSolverT<Value, GlobalIndex, LocalIndex>;
  using typename Krylov::Operator;
  using typename Krylov::Preconditioner;
  using typename Krylov::Vector;
  using typename Krylov::Real;
  using ParSolverT<Value, GlobalIndex, LocalIndex>::solve;

  // The frame's keys, display name "PCG". Precondition: none.
  int create(const nlohmann::json& params) { return this->createFrame(params, "PCG"); }

  // Solves A x = b; iters and relres as the frame reports them. A breakdown
  // (a zero previous (r, z) or (p, Ap)) prints a warning and ends the solve.
  // Precondition: b and x are one-column vectors fitting A, on A's device.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;
};

}  // namespace quarn
