// The GPU backend of the sparse kernels' products and sums, Index long
// (see SpBlasOpsProduct.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsProductImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsProductImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE

}  // namespace quarn
