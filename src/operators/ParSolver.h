// A solver of A x = b with a preconditioner.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOperator.h"
#include "operators/ParPreconditioner.h"
#include "utils/Factory.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParSolverT : public ParOperator {
 public:
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of solvers of this instance ("solver_type").
  static Factory<ParSolverT>& getFactory();

  virtual ~ParSolverT() = default;

  // Prepares the solver for A. Precondition: A outlives the uses below.
  virtual void setup(const Operator& A) = 0;
  // Solves A x = b with preconditioner P; x holds the initial guess on entry and
  // the solution on return, iter the iterations done and relres the final
  // relative residual (a solver that does not iterate may leave both).
  // Precondition: setup was called; b and x fit A.
  virtual void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iter, double& relres) = 0;
};

QUARN_FACTORY_ACCESSOR(ParSolverT, "solver_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParSolverT)

}  // namespace quarn
