// The host backend of the Ruge-Stueben kernels: one body per value and I2, one
// splitting per I2.
#include "kernels/SpLevelTransferOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {
namespace rugestueben {

#define QUARN_INSTANTIATE(V, I) template struct Kernels<V, I, spm::OpenMP>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE
template void split(spm::OpenMP&, const Splitting<int>&);
template void split(spm::OpenMP&, const Splitting<long>&);
template void transposeStrong(spm::OpenMP&, const StrongTranspose<int>&);
template void transposeStrong(spm::OpenMP&, const StrongTranspose<long>&);

}  // namespace rugestueben
}  // namespace quarn
