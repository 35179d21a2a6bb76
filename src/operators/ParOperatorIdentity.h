// The identity operator: as matrix-free operator it maps x to x, as
// preconditioner it returns the right-hand side, as solver it applies the given
// preconditioner once. It is every solver's default preconditioner, registered
// as "PrecondIdentity", "Identity" and "SolverPreOnly". It reports a 0 x 0
// host operator on the world communicator and reads no parameters.
#pragma once

#include "operators/ParMatrixFree.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Device.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParOperatorIdentityT : public ParMatrixFreeT<Value, GlobalIndex, LocalIndex>,
                             public ParPreconditionerT<Value, GlobalIndex, LocalIndex>,
                             public ParSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  // Each base names these; naming them here keeps them unambiguous.
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using AsyncMatVecObject = typename Operator::AsyncMatVecObject;
  using ParSolverT<Value, GlobalIndex, LocalIndex>::solve;

  int getComm() const override { return 0x44000000; }
  Device getDevice() const override { return Device(0, 0); }
  GlobalIndex getRows() const override { return 0; }
  GlobalIndex getCols() const override { return 0; }
  // y = alpha x + beta y. With beta 0, y is re-created like x (as deepCopy
  // does) and not read; otherwise x and y must agree as ParMatrixT::axpby asks.
  void aAxpby(Value alpha, const Vector& x, Value beta, Vector& y, AsyncMatVecObject* async) override;

  // Nothing to prepare; A is not read.
  void setup(const Operator&) override {}
  // x = a deep copy of b; x's previous values are not read.
  void precondition(const Vector& b, Vector& x) override;
  // x = P applied to b; A, iter and relres are left as they are.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iter, double& relres) override;
};

}  // namespace quarn
