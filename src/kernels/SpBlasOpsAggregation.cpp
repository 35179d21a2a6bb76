// The host backend of the sparse kernels of smoothed aggregation.
#include "kernels/SpBlasOpsAggregationImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsAggregationImpl<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
