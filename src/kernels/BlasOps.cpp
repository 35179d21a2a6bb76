// The vector kernels' front ends and their host backend.
#include "kernels/BlasOps.h"

#include "kernels/BlasOpsImpl.h"
#include "kernels/DeviceDispatch.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <class Value, class Index>
void BlasOps<Value, Index>::fill(const Device& device, Index n, Value a, Value* x) {
  runOnDevice(device, [&](auto& space) {
    BlasOpsImpl<Value, Index, std::decay_t<decltype(space)>>::fill(space, n, a, x);
  });
}

// The GPU backend is compiled in BlasOps.cu.
#define QUARN_INSTANTIATE(V, I)                          \
  extern template struct BlasOpsImpl<V, I, spm::Cuda>;   \
  template struct BlasOpsImpl<V, I, spm::OpenMP>;        \
  template class BlasOps<V, I>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
