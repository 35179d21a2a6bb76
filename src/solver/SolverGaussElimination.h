// The direct solver: the process's diagonal block of a distributed CSR matrix
// as a dense matrix, LU with partial pivoting, the explicit inverse, and the
// inverse times the local right-hand side (any number of columns). Work and
// storage grow with n^3 and n^2; it serves small systems and AMG's coarsest
// level.
#pragma once

#include "mat/ParMatrix.h"
#include "operators/ParSolver.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class SolverGaussElimination_T : public ParSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Base = ParSolverT<Value, GlobalIndex, LocalIndex>;
  using typename Base::Operator;
  using typename Base::Preconditioner;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using Base::solve;

  // Nothing to prepare: every solve factorises anew.
  void setup(const Operator&) override {}

  // x = A^-1 b for the local block; P is not used. iters is 1 and relres
  // ||B - A X|| / ||B|| over all columns (0 for B = 0). A singular block (an
  // exactly zero pivot) prints its column, makes x zero with b's columns and
  // reports iters 0, relres 1 (0 for B = 0). x is re-created with A's rows, b's
  // columns, A's device and communicator unless it has them already.
  // Preconditions (fatal): A is a ParCSRMatrixT with a square local block; b's
  // local block lies on that block's device and has as many rows as it has
  // columns. A block whose dense copy exceeds the int element count raises
  // std::invalid_argument before anything is allocated.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;
};

}  // namespace quarn
