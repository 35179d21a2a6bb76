// The dense block kernels' GPU backend, Index int (the instances the library
// itself calls); MatOpsLong.cu builds Index long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/MatOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

template struct RowIndexImpl<int, spm::Cuda>;

#define QUARN_INSTANTIATE_LAYOUT(V, I, L) template struct MatOpsImpl<V, I, L, spm::Cuda>;
#define QUARN_INSTANTIATE(V, I) QUARN_FOR_EACH_LAYOUT(QUARN_INSTANTIATE_LAYOUT, V, I)
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE
#undef QUARN_INSTANTIATE_LAYOUT

}  // namespace quarn
