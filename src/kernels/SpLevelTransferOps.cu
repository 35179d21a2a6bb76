// The GPU backend of the Ruge-Stueben kernels, I2 int; SpLevelTransferOpsLong.cu
// builds I2 long in parallel.
#include "kernels/GpuLaunch.h"

#include "kernels/SpLevelTransferOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {
namespace rugestueben {

#define QUARN_INSTANTIATE(V, I) template struct Kernels<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE
template void split(spm::Cuda&, const Splitting<int>&);
template void transposeStrong(spm::Cuda&, const StrongTranspose<int>&);

}  // namespace rugestueben
}  // namespace quarn
