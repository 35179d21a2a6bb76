// The sparse kernels' structure operations, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsStructure.cpp)
// or on the GPU (SpBlasOpsStructure.cu and SpBlasOpsStructureLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsStructureImpl {
};

}  // namespace quarn
