// The host backend of the sparse kernels' structure operations, and the exported
// row sort for every (Index, Value) pair (GPU kernels instantiate their own copy).
#include "kernels/SpBlasOpsStructureImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_INSTANTIATE(V, I) template struct SpBlasOpsStructureImpl<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

#define QUARN_INSTANTIATE_SORT_ROW(V, I) template void sort_row<I, V>(I*, V*, I);
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE_SORT_ROW)
#undef QUARN_INSTANTIATE_SORT_ROW

}  // namespace quarn
