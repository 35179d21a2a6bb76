// Sums of distributed CSR matrices and the diagonal update, block by block of
// the column partition, each result computed into a local list before the
// output is re-created.
#include <glog/logging.h>

#include <vector>

#include "mat/ParCSRMatrix.h"
#include "mat/ParCSRMatrixResult.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::matadd(Value alpha, const ParCSRMatrixT& X, Value beta,
                                                           const ParCSRMatrixT& Y, ParCSRMatrixT& Z) {
  CHECK(X.getRowPartitioner() == Y.getRowPartitioner() && X.getColPartitioner() == Y.getColPartitioner())
      << "aXpbY: partition should be same";
  CHECK(X.getDevice() == Y.getDevice()) << "aXpbY: device should be same";
  CHECK(X.getComm() == Y.getComm()) << "aXpbY: comm should be same";
  const Partitioner rowPartitioner = X.getRowPartitioner(), colPartitioner = X.getColPartitioner();
  const Device device = X.getDevice();
  const int comm = X.getComm();
  std::vector<LocalMatrix> blocks(static_cast<std::size_t>(colPartitioner.getNumParts()));
  for (int k = 0; k < static_cast<int>(blocks.size()); ++k) {
    LocalMatrix::matadd(alpha, X.getLocalMatrix(k), beta, Y.getLocalMatrix(k), blocks[k]);
  }
  installResult(Z, rowPartitioner, colPartitioner, X.getRows(), X.getCols(), blocks, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::axpbyDiag(Value alpha, const Vector& x, Value beta,
                                                              const Vector& y, const ParCSRMatrixT& A,
                                                              ParCSRMatrixT& out) {
  // An x or y without elements stands for zeros or ones and is not compared.
  if (x.getSize() > 0) {
    CHECK(x.getRowPartitioner() == A.getRowPartitioner()) << "axpbyDiag: partition should be same";
  }
  if (y.getSize() > 0) {
    CHECK(y.getRowPartitioner() == A.getRowPartitioner()) << "axpbyDiag: partition should be same";
  }
  const DenseBlock xLocal = x.getLocalMatrix(-1), yLocal = y.getLocalMatrix(-1);
  const ParCSRMatrixT source = A;  // keeps A's record while out is re-created
  const Partitioner rowPartitioner = source.getRowPartitioner(), colPartitioner = source.getColPartitioner();
  const Device device = source.getDevice();
  const int comm = source.getComm();
  GlobalIndex begin = 0, end = 0;
  source.getOwnerShipRange(&begin, &end);
  std::vector<LocalMatrix> blocks(static_cast<std::size_t>(colPartitioner.getNumParts()));
  for (int k = 0; k < static_cast<int>(blocks.size()); ++k) {
    const GlobalIndex s = colPartitioner.getPartStart(k), e = colPartitioner.getPartEnd(k);
    LocalMatrix block = source.getLocalMatrix(k);
    const bool stored = block.getNnzs() > 0;
    if (s <= end && begin <= e) {
      // A part without entries still gains the diagonal entries in its columns:
      // it is updated as an entry-less block of its shape.
      if (!stored) block.create(static_cast<int>(end - begin), static_cast<int>(e - s), 0, device);
      LocalMatrix::axpbyDiag(alpha, xLocal, beta, yLocal, block, blocks[k], static_cast<int>(begin),
                             static_cast<int>(s));
    } else if (stored) {
      block.deepCopy(blocks[k]);
    }
  }
  installResult(out, rowPartitioner, colPartitioner, source.getRows(), source.getCols(), blocks, device, comm);
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                                \
  template void Class<V, G, L>::matadd(V, const Class<V, G, L>&, V, const Class<V, G, L>&, Class<V, G, L>&); \
  template void Class<V, G, L>::axpbyDiag(V, const ParMatrixT<V, G, L>&, V, const ParMatrixT<V, G, L>&,       \
                                          const Class<V, G, L>&, Class<V, G, L>&);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
