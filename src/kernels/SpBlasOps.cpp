// The sparse kernels' front ends. Each hands its arguments unchanged to the
// namesake operation of the backend that runOnDevice picks for the device; the
// backends are instantiated in the groups' own units (SpBlasOps<Group>.cpp for
// the host, SpBlasOps<Group>.cu and SpBlasOps<Group>Long.cu for the GPU).
#include "kernels/SpBlasOps.h"

#include <type_traits>

#include "kernels/DeviceDispatch.h"
#include "kernels/SpBlasOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

#define QUARN_EXTERN_BACKENDS(V, I)                                \
  extern template struct SpBlasOpsSpMVImpl<V, I, spm::OpenMP>;      \
  extern template struct SpBlasOpsSpMVImpl<V, I, spm::Cuda>;        \
  extern template struct SpBlasOpsStructureImpl<V, I, spm::OpenMP>; \
  extern template struct SpBlasOpsStructureImpl<V, I, spm::Cuda>;   \
  extern template struct SpBlasOpsProductImpl<V, I, spm::OpenMP>;   \
  extern template struct SpBlasOpsProductImpl<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_EXTERN_BACKENDS)
#undef QUARN_EXTERN_BACKENDS

template <class Value, class Index, class Space>
using SpBackend = SpBlasOpsImpl<Value, Index, std::decay_t<Space>>;

// ---- Products with vectors and relaxation ------------------------------------

// ---- Structure operations ------------------------------------------------------

// ---- Products and sums ---------------------------------------------------------

#define QUARN_INSTANTIATE(V, I) template class SpBlasOps<V, I>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
