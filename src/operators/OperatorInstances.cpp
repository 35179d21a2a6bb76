// The accessors of the factory bases whose components nothing in the library
// creates by name. The interfaces are header code; what the library must own is
// each accessor, whose factory every module of the process shares.
#include "operators/OperatorInstances.h"

#include "operators/ParAggregator.h"
#include "operators/ParCoarsener.h"
#include "operators/ParInterpolator.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOpBase.h"
#include "operators/ParProlongationer.h"
#include "operators/ParRestrictioner.h"
#include "utils/Factory.h"

namespace quarn {

QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParMatrixFreeT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParOpBaseT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParRestrictionerT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParProlongationerT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParCoarsenerT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParInterpolatorT)
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE_FACTORY_ACCESSOR, ParAggregatorT)

}  // namespace quarn
