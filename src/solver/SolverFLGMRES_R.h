// Restarted flexible GMRES with right preconditioning and augmentation: each
// step keeps its preconditioned direction (so the preconditioner may change
// between applications), and from the second cycle on a cycle also expands up
// to `augk` vectors formed from the corrections of earlier cycles.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "solver/KrylovSolver.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class SolverFLGMRES_R_T : public KrylovSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Krylov = KrylovSolverT<Value, GlobalIndex, LocalIndex>;
  using typename Krylov::Operator;
  using typename Krylov::Preconditioner;
  using typename Krylov::Vector;
  using typename Krylov::Real;
  using ParSolverT<Value, GlobalIndex, LocalIndex>::solve;

  int restart = 20;  // Krylov directions of a cycle (at most the global rows); below 1: the whole budget
  int augk = 2;      // augmentation vectors kept; below 1: 2

  // The frame's keys with "restart" and "augk" before "verb", display name
  // "FLGMRES_R"; nothing is validated here. Precondition: none.
  int create(const nlohmann::json& params) { return this->createFrame(params, "FLGMRES_R"); }

  // Solves A x = b; iters counts Arnoldi steps, relres is ||b - A x|| / ||b||
  // for the returned x. Normalises restart and augk into the
  // fields. Precondition: b and x are one-column vectors fitting A, on A's device.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;

 protected:
  void readKeysBeforeVerb(const nlohmann::json& params) override;

 private:
  class Cycles;
};

}  // namespace quarn
