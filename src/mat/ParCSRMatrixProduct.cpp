// The product C = A B of distributed CSR matrices. B's rows are gathered as
// shared handles of its column blocks (in the one-process form every row of B
// is owned here), so result block k is A's diagonal block times B's block k.
#include <glog/logging.h>

#include <vector>

#include "mat/ParCSRMatrix.h"
#include "mat/ParCSRMatrixResult.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::multiply(const ParCSRMatrixT& B_, ParCSRMatrixT& C) const {
  const ParCSRMatrixT A = *this, B = B_;  // C may be either operand
  CHECK(A.getComm() == B.getComm()) << "A and B should have the same comm";
  CHECK(A.getDevice() == B.getDevice()) << "A and B should on the same device";
  const int comm = A.getComm();
  const Device device = A.getDevice();
  const Partitioner rowPartitioner = A.getRowPartitioner(), colPartitioner = B.getColPartitioner();
  const LocalMatrix diagonalBlock = A.getLocalMatrix(0);
  // One result block per column part of B; none when B's columns have no parts.
  std::vector<LocalMatrix> blocks(static_cast<std::size_t>(colPartitioner.getNumParts()));
  for (int k = 0; k < static_cast<int>(blocks.size()); ++k) {
    LocalMatrix product;
    diagonalBlock.multiply(B.getLocalMatrix(k), product);
    if (product.getNnzs() > 0) blocks[k] = product;
  }
  installResult(C, rowPartitioner, colPartitioner, A.getRows(), B.getCols(), blocks, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::multiply(const ParCSRMatrixT& B) const -> ParCSRMatrixT {
  ParCSRMatrixT C;
  multiply(B, C);
  return C;
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                             \
  template void Class<V, G, L>::multiply(const Class<V, G, L>&, Class<V, G, L>&) const; \
  template Class<V, G, L> Class<V, G, L>::multiply(const Class<V, G, L>&) const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
