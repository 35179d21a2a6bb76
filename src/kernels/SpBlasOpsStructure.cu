// The GPU backend of the sparse kernels' structure operations, Index int;
// SpBlasOpsStructureLong.cu builds Index long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/SpBlasOpsStructureImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsStructureImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
