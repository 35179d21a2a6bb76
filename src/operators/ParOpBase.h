// A relaxation usable as smoother, preconditioner and solver at once. One
// setup(A) of the derived class answers all three interfaces, whose setup
// operations share their signature.
#pragma once

#include "operators/OperatorInstances.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParOpBaseT : public ParSmootherT<Value, GlobalIndex, LocalIndex>,
                   public ParPreconditionerT<Value, GlobalIndex, LocalIndex>,
                   public ParSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  // Each base names these; naming them here keeps them unambiguous in derived classes.
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;

  // The registry of this instance ("op_type"); it also hides the three bases'
  // accessors, which would be ambiguous here.
  static Factory<ParOpBaseT>& getFactory();
};

QUARN_FACTORY_ACCESSOR(ParOpBaseT, "op_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParOpBaseT)

}  // namespace quarn
