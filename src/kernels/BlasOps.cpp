// The vector kernels' front ends and their host backend.
#include "kernels/BlasOps.h"

#include <type_traits>

#include "kernels/BlasOpsImpl.h"
#include "kernels/DeviceDispatch.h"
#include "kernels/TypeLists.h"

namespace quarn {

// Every front end hands its arguments unchanged to the namesake operation of the
// backend that runOnDevice picks for the device.
template <class Value, class Index, class Space>
using BlasBackend = BlasOpsImpl<Value, Index, std::decay_t<Space>>;

// Each front end hands runOnDevice a generic lambda, which it calls with the space object of the
// chosen device. decltype(space) is then a reference type, so BlasBackend's decay_t strips it to
// pick BlasOpsImpl for spm::OpenMP or spm::Cuda. The lambda captures the arguments by reference
// and uses them only while runOnDevice runs.
template <class Value, class Index>
void BlasOps<Value, Index>::fill(const Device& device, Index n, Value a, Value* x) {
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::fill(space, n, a, x); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::copy(const Device& device, Index n, const Value* x, Value* y) {
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::copy(space, n, x, y); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::scal(const Device& device, Index n, Value a, Value* x) {
  // No zero test here: BlasOpsImpl::scal tests a once, on the host, and with a zero a takes the
  // body that writes zeros without reading x.
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::scal(space, n, a, x); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::axpy(const Device& device, Index n, Value a, const Value* x, Value* y) {
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::axpy(space, n, a, x, y); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::axpby(const Device& device, Index n, Value a, const Value* x, Value b, Value* y) {
  // The backend tests b before any element is touched. For example, with b = 0 the result is y[i]
  // = a x[i] even where y holds NaN, because y is never read.
  runOnDevice(device,
              [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::axpby(space, n, a, x, b, y); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::axpbypz(const Device& device, Index n, Value a, const Value* x, Value b,
                                    const Value* y, Value* z) {
  runOnDevice(device,
              [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::axpbypz(space, n, a, x, b, y, z); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::axypbz(const Device& device, Index n, Value a, const Value* x, const Value* y,
                                   Value b, Value* z) {
  runOnDevice(device,
              [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::axypbz(space, n, a, x, y, b, z); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::axpbypcz(const Device& device, Index n, Value a, const Value* x, Value b,
                                     const Value* y, Value c, Value* z) {
  runOnDevice(device, [&](auto& space) {
    // A zero c takes the two-term body, so z serves only as output and its old contents never
    // reach the result.
    BlasBackend<Value, Index, decltype(space)>::axpbypcz(space, n, a, x, b, y, c, z);
  });
}

template <class Value, class Index>
void BlasOps<Value, Index>::reciprocal(const Device& device, Index n, Value a, Value* x) {
  // Example: a = 2 and x = {4, 0} give {0.5, 2}. The zero entry becomes a rather than being
  // divided into.
  runOnDevice(device,
              [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::reciprocal(space, n, a, x); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::pow(const Device& device, Index n, Value p, Value* x) {
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::pow(space, n, p, x); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::get_real(const Device& device, Index n, const Value* x, Real* y) {
  // The output array is of type Real, so for a complex Value it holds n parts rather than n
  // complex values.
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::get_real(space, n, x, y); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::get_imag(const Device& device, Index n, const Value* x, Real* y) {
  runOnDevice(device, [&](auto& space) { BlasBackend<Value, Index, decltype(space)>::get_imag(space, n, x, y); });
}

template <class Value, class Index>
void BlasOps<Value, Index>::create_complex(const Device& device, Index n, const Value* re, const Value* im,
                                           Complex<Value>* z) {
  runOnDevice(device, [&](auto& space) {
    BlasBackend<Value, Index, decltype(space)>::create_complex(space, n, re, im, z);
  });
}

template <class Value, class Index>
void BlasOps<Value, Index>::get_nonzero_indices(const Device& device, Index n, const Value* x, Index* count,
                                                Index* indices) {
  runOnDevice(device, [&](auto& space) {
    // The backend runs one sequential scan as a single task. The count is therefore written even
    // when n < 1.
    BlasBackend<Value, Index, decltype(space)>::get_nonzero_indices(space, n, x, count, indices);
  });
}

template <class Value, class Index>
Value BlasOps<Value, Index>::dot(const Device& device, Index n, const Value* x, const Value* y) {
  // The explicit template argument gives runOnDevice the type of the value it passes back, here
  // the lambda's Value sum.
  return runOnDevice<Value>(
      device, [&](auto& space) { return BlasBackend<Value, Index, decltype(space)>::dot(space, n, x, y); });
}

template <class Value, class Index>
Value BlasOps<Value, Index>::dotu(const Device& device, Index n, const Value* x, const Value* y) {
  return runOnDevice<Value>(
      device, [&](auto& space) { return BlasBackend<Value, Index, decltype(space)>::dotu(space, n, x, y); });
}

template <class Value, class Index>
RealType<Value> BlasOps<Value, Index>::abs_sum(const Device& device, Index n, const Value* x, Real p) {
  // The result type is Real, not Value, because |x[i]|^p is real even for a complex Value. For
  // example, p = 2 on {(3, 4)} gives 25.
  return runOnDevice<Real>(
      device, [&](auto& space) { return BlasBackend<Value, Index, decltype(space)>::abs_sum(space, n, x, p); });
}

template <class Value, class Index>
RealType<Value> BlasOps<Value, Index>::abs_max(const Device& device, Index n, const Value* x) {
  // The backend starts from the lowest finite Real, so an empty range returns that value instead
  // of 0.
  return runOnDevice<Real>(
      device, [&](auto& space) { return BlasBackend<Value, Index, decltype(space)>::abs_max(space, n, x); });
}

template <class Value, class Index>
RealType<Value> BlasOps<Value, Index>::scaled_square_sum(const Device& device, Index n, const Value* x, Real s) {
  return runOnDevice<Real>(device, [&](auto& space) {
    // For example, s = 4 and x = {4, 2} give 1 + 0.25 = 1.25. The backend divides each entry by s
    // rather than multiplying by 1 / s.
    return BlasBackend<Value, Index, decltype(space)>::scaled_square_sum(space, n, x, s);
  });
}

// The GPU backend is compiled in BlasOps.cu and BlasOpsLong.cu.
#define QUARN_INSTANTIATE(V, I)                          \
  extern template struct BlasOpsImpl<V, I, spm::Cuda>;   \
  template struct BlasOpsImpl<V, I, spm::OpenMP>;        \
  template class BlasOps<V, I>;
// QUARN_INSTANTIATE is applied to each Value, Index pair passed by QUARN_FOR_EACH_VALUE_INDEX. For
// each pair, the extern declaration keeps the CUDA backend from being instantiated in this file.
// The host backend and the front ends are explicitly instantiated here.
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
