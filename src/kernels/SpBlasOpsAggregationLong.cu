// The GPU backend of the sparse kernels of smoothed aggregation, Index long
// (see SpBlasOpsAggregation.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsAggregationImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsAggregationImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE

}  // namespace quarn
