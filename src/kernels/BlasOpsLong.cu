// The vector kernels' GPU backend, Index long (see BlasOps.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/BlasOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct BlasOpsImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE

}  // namespace quarn
