// BiCGSTAB for general systems, preconditioned from the right: the two search
// vectors of each iteration are preconditioned, x is updated with them, and
// the residual tested is that of A x = b itself.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "solver/KrylovSolver.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class SolverBiCGSTAB_T : public KrylovSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Krylov = KrylovSolverT<Value, GlobalIndex, LocalIndex>;
  using typename Krylov::Operator;
  using typename Krylov::Preconditioner;
  using typename Krylov::Vector;
  using typename Krylov::Real;
  using ParSolverT<Value, GlobalIndex, LocalIndex>::solve;

  // The frame's keys, display name "BICGSTAB". Precondition: none.
  int create(const nlohmann::json& params) { return this->createFrame(params, "BICGSTAB"); }

  // Solves A x = b; iters and relres as the frame reports them. A zero
  // coefficient denominator prints "bicgstab: method failed.!" and ends the
  // solve with x of the last completed iteration; an exactly zero
  // intermediate residual ends it with the half step and the true residual.
  // Precondition: b and x are one-column vectors fitting A, on A's device.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;
};

}  // namespace quarn
