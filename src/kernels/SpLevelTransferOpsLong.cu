// The GPU backend of the Ruge-Stueben kernels, I2 long (see SpLevelTransferOps.cu).
#include "kernels/GpuLaunch.h"

#include "kernels/SpLevelTransferOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {
namespace rugestueben {

#define QUARN_INSTANTIATE(V, I) template struct Kernels<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, long)
#undef QUARN_INSTANTIATE
template void split(spm::Cuda&, const Splitting<long>&);
template void transposeStrong(spm::Cuda&, const StrongTranspose<long>&);

}  // namespace rugestueben
}  // namespace quarn
