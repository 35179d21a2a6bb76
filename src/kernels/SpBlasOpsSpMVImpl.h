// The sparse kernels' products with vectors and relaxation, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsSpMV.cpp)
// or on the GPU (SpBlasOpsSpMV.cu and SpBlasOpsSpMVLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsSpMVImpl {
};

}  // namespace quarn
