// The GPU backend of the sparse kernels' products and sums, Index int;
// SpBlasOpsProductLong.cu builds Index long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsProductImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsProductImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
