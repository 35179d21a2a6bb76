// The backend of every SpBlasOps operation for one execution space: the groups'
// kernel structs, each instantiated in its own units so that they build in
// parallel, joined under one name.
#pragma once

#include "kernels/SpBlasOpsAggregationImpl.h"
#include "kernels/SpBlasOpsProductImpl.h"
#include "kernels/SpBlasOpsSpMVImpl.h"
#include "kernels/SpBlasOpsStructureImpl.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsImpl : SpBlasOpsSpMVImpl<Value, Index, Space>,
                       SpBlasOpsStructureImpl<Value, Index, Space>,
                       SpBlasOpsProductImpl<Value, Index, Space>,
                       SpBlasOpsAggregationImpl<Value, Index, Space> {};

}  // namespace quarn
