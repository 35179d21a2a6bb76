// Sparse kernels on raw CSR arrays and views (kernels/RawMat.h): products with
// vectors and relaxation sweeps, structure operations, and products and sums of
// sparse matrices. Every operation takes the device first and runs on the host
// (in contiguous chunks, on the calling thread) or on that GPU, returning once
// its results are in memory. A HIP or unknown device does nothing; a GPU missing
// from the device table is fatal.
//
// Common preconditions: every array, and every array of views, lies in the
// memory of the device given first; callers own and allocate all memory. Row
// pointers hold nrows + 1 non-decreasing offsets. The kernels validate nothing
// else: sizes, column ranges and capacities are the callers' contracts.
//
// Operations whose output size depends on their input are called twice (see
// kernels/SpBlasOpsSteps.h): the sizing call, with the output's col or val
// null, writes its row pointer; the fill call, with both present, its entries.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SortRow.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index>
class SpBlasOps {
 public:
  using Real = RealType<Value>;  // Value itself, or the part type of a complex Value

  // ---- Products with vectors and relaxation (SpBlasOpsSpMV*) ------------------

  // ---- Structure operations (SpBlasOpsStructure*) -----------------------------

  // ---- Products and sums (SpBlasOpsProduct*) ----------------------------------
};

}  // namespace quarn
