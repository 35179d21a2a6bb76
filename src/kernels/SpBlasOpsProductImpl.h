// The sparse kernels' products and sums, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsProduct.cpp)
// or on the GPU (SpBlasOpsProduct.cu and SpBlasOpsProductLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsProductImpl {
};

}  // namespace quarn
