// The Ruge-Stueben kernels' front ends. Each hands its arguments unchanged to the
// namesake operation of the backend that runOnDevice picks for the device; the
// bodies are instantiated once per value and I2 (the splitting once per I2) in
// SpLevelTransferOpsHost.cpp for the host and SpLevelTransferOps.cu and
// SpLevelTransferOpsLong.cu for the GPU.
#include "kernels/SpLevelTransferOps.h"

#include <glog/logging.h>

#include <type_traits>

#include "kernels/DeviceDispatch.h"
#include "kernels/SpLevelTransferOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

// The extern declarations stop this unit from instantiating the backend bodies it calls, for both
// the host and the GPU space, so each body is compiled only where it is explicitly instantiated.
#define QUARN_EXTERN_BODIES(V, I)                                 \
  extern template struct rugestueben::Kernels<V, I, spm::OpenMP>; \
  extern template struct rugestueben::Kernels<V, I, spm::Cuda>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_EXTERN_BODIES)
#undef QUARN_EXTERN_BODIES
extern template void rugestueben::split(spm::OpenMP&, const rugestueben::Splitting<int>&);
// The splitting and the strong transpose read no values, so they need one declaration per space
// and I2 (int or long) only.
extern template void rugestueben::split(spm::OpenMP&, const rugestueben::Splitting<long>&);
extern template void rugestueben::split(spm::Cuda&, const rugestueben::Splitting<int>&);
extern template void rugestueben::split(spm::Cuda&, const rugestueben::Splitting<long>&);
extern template void rugestueben::transposeStrong(spm::OpenMP&, const rugestueben::StrongTranspose<int>&);
extern template void rugestueben::transposeStrong(spm::OpenMP&, const rugestueben::StrongTranspose<long>&);
extern template void rugestueben::transposeStrong(spm::Cuda&, const rugestueben::StrongTranspose<int>&);
extern template void rugestueben::transposeStrong(spm::Cuda&, const rugestueben::StrongTranspose<long>&);

// decltype(space) on the lambda's auto& parameter is a reference type, and std::decay_t strips it
// so that the backend is named with the plain space type.
template <class Value, class I1, class I2, class Space>
using RsBackend = SpLevelTransferOpsImpl<Value, I1, I2, std::decay_t<Space>>;

template <class Value, class I1, class I2>
void SpLevelTransferOps<Value, I1, I2>::rs_connect(const Device& device, Csr A, Real theta, Strength S, I2* cf) {
  // The same generic lambda serves every space, and decltype(space) picks the backend instance for
  // whichever space runOnDevice hands in.
  runOnDevice(device,
              [&](auto& space) { RsBackend<Value, I1, I2, decltype(space)>::rs_connect(space, A, theta, S, cf); });
}

template <class Value, class I1, class I2>
void SpLevelTransferOps<Value, I1, I2>::rs_strong_transpose(const Device& device, Strength S, Strength T) {
  // S and T are passed as views, so the backend writes through their pointers, and T.col being
  // null selects the sizing call.
  runOnDevice(device,
              [&](auto& space) { RsBackend<Value, I1, I2, decltype(space)>::rs_strong_transpose(space, S, T); });
}

template <class Value, class I1, class I2>
void SpLevelTransferOps<Value, I1, I2>::rs_cfsplit(const Device& device, Csr A, Strength S, I2* cf, I2* weights,
                                                   I2* bucket_start, I2* bucket_size, I2* order, I2* position) {
  runOnDevice(device, [&](auto& space) {
    // The five work arrays go through as given, and the splitting reads only A's row pointer and
    // columns, never its values.
    RsBackend<Value, I1, I2, decltype(space)>::rs_cfsplit(space, A, S, cf, weights, bucket_start, bucket_size, order,
                                                          position);
  });
}

template <class Value, class I1, class I2>
void SpLevelTransferOps<Value, I1, I2>::rs_interpolation(const Device& device, Csr A, Strength S, const I2* cf,
                                                         Csr P, I2* nc, I2 do_trunc, Real eps_trunc, I2* cidx,
                                                         Value* Amin, Value* Amax) {
  // The running sum writes entry 0 even for n = 0.
  CHECK(spsteps::isFillCall(P) || P.row_begin != nullptr)
      << "rs_interpolation: the sizing call needs P's row-start array of n + 1 entries (n = " << A.nrows << ")";
  // Once the check has passed, the backend uses isFillCall(P) to choose between numbering and
  // counting rows or filling their entries.
  runOnDevice(device, [&](auto& space) {
    RsBackend<Value, I1, I2, decltype(space)>::rs_interpolation(space, A, S, cf, P, nc, do_trunc, eps_trunc, cidx,
                                                                Amin, Amax);
  });
}

// The class is instantiated once for each (V, I1, I2) pair, even though every body it calls
// depends only on V and I2.
#define QUARN_INSTANTIATE(V, I1, I2) template class SpLevelTransferOps<V, I1, I2>;
QUARN_FOR_EACH_VALUE_INDEX_PAIR(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
