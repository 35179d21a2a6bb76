// The vector kernels' GPU backend.
#include "kernels/GpuLaunch.h"

#include "kernels/BlasOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct BlasOpsImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
