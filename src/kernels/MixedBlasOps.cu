// The mixed-precision copies' GPU backend.
#include "kernels/GpuLaunch.h"

#include "kernels/MixedBlasOpsImpl.h"

namespace quarn {

#define QUARN_INSTANTIATE(To, From, I) template struct MixedBlasOpsImpl<To, From, I, spm::Cuda>;
QUARN_FOR_EACH_MIXED_PAIR(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
