// The GPU backend of the sparse kernels of smoothed aggregation, Index int;
// SpBlasOpsAggregationLong.cu builds Index long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsAggregationImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsAggregationImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
