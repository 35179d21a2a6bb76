// The vector kernels' GPU backend, Index int (the instances the library itself
// calls); BlasOpsLong.cu builds Index long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/BlasOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct BlasOpsImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
