// How the algebra of the distributed CSR matrix installs a result computed into
// a local list of column blocks: the output is re-created only after every
// operand was read, so it may be one of them.
#pragma once

#include <vector>

#include "mat/ParCSRMatrix.h"

namespace quarn {

// out becomes the matrix of the given partitioners holding blocks (one per
// column part). When either partitioner has no parts (an operand of a zero size
// or a default one) there are no blocks, and out becomes the empty rows x cols
// matrix instead, so the sizes survive that create(partitioners) would read as 0.
template <class Value, class GlobalIndex, class LocalIndex>
void installResult(ParCSRMatrixT<Value, GlobalIndex, LocalIndex>& out,
                   const PartitionerT<GlobalIndex, LocalIndex>& rowPartitioner,
                   const PartitionerT<GlobalIndex, LocalIndex>& colPartitioner, GlobalIndex rows, GlobalIndex cols,
                   std::vector<CSRMatrixT<Value, int>>& blocks, const Device& device, int comm) {
  if (rowPartitioner.getNumParts() == 0 || colPartitioner.getNumParts() == 0) {
    out.create(rows, cols, device, comm);
    return;
  }
  out.create(rowPartitioner, colPartitioner, blocks, device, comm);
}

}  // namespace quarn
