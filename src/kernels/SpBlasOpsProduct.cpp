// The host backend of the sparse kernels' products and sums.
#include "kernels/SpBlasOpsProductImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsProductImpl<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
