// The host backend of the sparse kernels' products with vectors and relaxation.
#include "kernels/SpBlasOpsSpMVImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsSpMVImpl<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
