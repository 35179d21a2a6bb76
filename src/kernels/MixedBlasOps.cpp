// The mixed-precision copies' front end and host backend.
#include "kernels/MixedBlasOps.h"

#include <type_traits>

#include "kernels/DeviceDispatch.h"
#include "kernels/MixedBlasOpsImpl.h"

namespace quarn {

template <class To, class From, class Index>
void MixedBlasOps<To, From, Index>::copy(const Device& device, Index n, const From* x, To* y) {
  runOnDevice(device, [&](auto& space) {
    MixedBlasOpsImpl<To, From, Index, std::decay_t<decltype(space)>>::copy(space, n, x, y);
  });
}

// The GPU backend is compiled in MixedBlasOps.cu.
#define QUARN_INSTANTIATE(To, From, I)                              \
  extern template struct MixedBlasOpsImpl<To, From, I, spm::Cuda>;  \
  template struct MixedBlasOpsImpl<To, From, I, spm::OpenMP>;       \
  template class MixedBlasOps<To, From, I>;
QUARN_FOR_EACH_MIXED_PAIR(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
