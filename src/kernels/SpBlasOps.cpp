// The sparse kernels' front ends. Each hands its arguments unchanged to the
// namesake operation of the backend that runOnDevice picks for the device; the
// backends are instantiated in the groups' own units (SpBlasOps<Group>.cpp for
// the host, SpBlasOps<Group>.cu and SpBlasOps<Group>Long.cu for the GPU).
#include "kernels/SpBlasOps.h"

#include <glog/logging.h>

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

template <class Value, class Index>
void SpBlasOps<Value, Index>::aAxpby(const Device& device, Value alpha, Index n, Index ncols, const Index* row_ptr,
                                     const Index* row_end, const Index* col_idx, const Value* values, const Value* x,
                                     Value beta, Value* y) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::aAxpby(space, alpha, n, ncols, row_ptr, row_end, col_idx, values, x,
                                                     beta, y);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::aAxpby_multi(const Device& device, Value alpha, Index n, Index ncols,
                                           const Index* row_ptr, const Index* col_idx, const Value* values,
                                           Index nvec, Index ldx, const Value* x, Value beta, Index ldy, Value* y) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::aAxpby_multi(space, alpha, n, ncols, row_ptr, col_idx, values, nvec,
                                                           ldx, x, beta, ldy, y);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::jacobi(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                     const Index* col_idx, const Value* values, const Value* x, const Value* b,
                                     Value* y, Value omega) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::jacobi(space, n, ncols, row_ptr, col_idx, values, x, b, y, omega);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::richardson(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                         const Index* col_idx, const Value* values, const Value* x, const Value* b,
                                         Value* y, Value omega) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::richardson(space, n, ncols, row_ptr, col_idx, values, x, b, y, omega);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::jacobi_diagLp(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                            const Index* col_idx, const Value* values, const Value* x,
                                            const Value* b, Value* y, Value omega, Real p, const Index* mask) {
  // p <= 0 has no norm (and NaN none either); the root would divide by zero.
  CHECK(p > 0) << "jacobi_diagLp: p = " << p << " must be positive";
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::jacobi_diagLp(space, n, ncols, row_ptr, col_idx, values, x, b, y,
                                                            omega, p, mask);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::csr_diag(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                       const Index* col_idx, const Value* values, Value* diag, Index row_shift,
                                       Index col_shift) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::csr_diag(space, n, ncols, row_ptr, col_idx, values, diag, row_shift,
                                                       col_shift);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_diag(const Device& device, Index n, Index nblocks,
                                           COT_SpMVCSRRawMat<Value, Index>* blocks, Value* diag) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_diag(space, n, nblocks, blocks, diag);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_csr_row_norm_lp(const Device& device, Index n, Index nblocks,
                                                  COT_SpMVCSRRawMat<Value, Index>* blocks, Real p, Real* out) {
  CHECK(p > 0) << "par_csr_row_norm_lp: p = " << p << " must be positive";
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_csr_row_norm_lp(space, n, nblocks, blocks, p, out);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::sor(const Device& device, Index n, Index ncols, const Index* row_ptr,
                                  const Index* col_idx, const Value* values, const Value* b, Value* x, Value omega,
                                  int forward, const Index* order) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::sor(space, n, ncols, row_ptr, col_idx, values, b, x, omega, forward,
                                                  order);
  });
}

template <class Value, class Index>
void SpBlasOps<Value, Index>::par_sor(const Device& device, Index n, Index rank, Index nblocks,
                                      COT_SpMVCSRRawMat<Value, Index>* blocks, const Value* b, const Value* diag,
                                      Value* x, Value omega, int forward, const Index* order) {
  runOnDevice(device, [&](auto& space) {
    SpBackend<Value, Index, decltype(space)>::par_sor(space, n, rank, nblocks, blocks, b, diag, x, omega, forward,
                                                      order);
  });
}

// ---- Structure operations ------------------------------------------------------

// ---- Products and sums ---------------------------------------------------------

#define QUARN_INSTANTIATE(V, I) template class SpBlasOps<V, I>;
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE

}  // namespace quarn
