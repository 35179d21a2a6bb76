// The mixed-precision copy of one execution space: one kernel body, run by the
// host chunk loop (MixedBlasOps.cpp) or on the GPU (MixedBlasOps.cu, which
// includes GpuLaunch.h first).
#pragma once

#include "kernels/Complex.h"
#include "utils/Parallel.h"

// The (To, From) pairs MixedBlasOps exists for, as one list: X(To, From, Index).
#define QUARN_FOR_EACH_MIXED_PAIR_INDEX(X, Index)                                                    \
  X(double, float, Index) X(float, double, Index) X(Complex<double>, Complex<float>, Index)        \
      X(Complex<float>, Complex<double>, Index)
#define QUARN_FOR_EACH_MIXED_PAIR(X) QUARN_FOR_EACH_MIXED_PAIR_INDEX(X, int) QUARN_FOR_EACH_MIXED_PAIR_INDEX(X, long)

namespace quarn {

template <class To, class From, class Index, class Space>
struct MixedBlasOpsImpl {
  static void copy(Space& space, Index n, const From* x, To* y);
};

// The IEEE conversion of the value (of each part of a complex value), in the
// current rounding mode: round to nearest, ties to even.
template <class To, class From, class Index, class Space>
void MixedBlasOpsImpl<To, From, Index, Space>::copy(Space& space, Index n, const From* x, To* y) {
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, n), QUARN_LAMBDA(Index i) { y[i] = To(x[i]); });
}

}  // namespace quarn
