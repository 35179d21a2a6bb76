// The GPU backend of the sparse kernels' products with vectors and relaxation, Index long
// (see SpBlasOpsSpMV.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsSpMVImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsSpMVImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE

}  // namespace quarn
