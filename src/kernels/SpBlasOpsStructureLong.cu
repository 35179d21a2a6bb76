// The GPU backend of the sparse kernels' structure operations, Index long
// (see SpBlasOpsStructure.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsStructureImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsStructureImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE

}  // namespace quarn
