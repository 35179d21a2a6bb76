// The vector kernels of one execution space. Each operation is one kernel body,
// written once and run by the host chunk loop (spm::OpenMP, BlasOps.cpp) or on
// the GPU (spm::Cuda, BlasOps.cu, which also includes GpuLaunch.h).
#pragma once

#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct BlasOpsImpl {
  static void fill(Space& space, Index n, Value a, Value* x);
};

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::fill(Space& space, Index n, Value a, Value* x) {
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, n), QUARN_LAMBDA(Index i) { x[i] = a; });
}

}  // namespace quarn
