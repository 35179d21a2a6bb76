// The host backend of the sparse kernels' structure operations.
#include "kernels/SpBlasOpsStructureImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsStructureImpl<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
