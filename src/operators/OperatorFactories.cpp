// The registries the library itself creates components from (the solver base,
// the multigrid and the operator lists), with their accessors. Separate from
// OperatorInstances.cpp so that the two build in parallel.
#include "operators/OperatorInstances.h"

#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"

namespace quarn {

#define QUARN_INSTANTIATE_FACTORY(Class, V, G, L) \
  QUARN_INSTANTIATE_FACTORY_ACCESSOR(Class, V, G, L) template class Factory<Class<V, G, L>>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY, ParPreconditionerT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY, ParSmootherT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY, ParSolverT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY, ParLevelTransferT)

}  // namespace quarn
