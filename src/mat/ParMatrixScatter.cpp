// Scatter and gather of the distributed dense matrix: the rows of a whole
// matrix cut into the parts of a uniform partition on the host and handed out,
// and the parts collected and joined again. Collective over the communicator.
#include <glog/logging.h>

#include <vector>

#include "communication/communication_tools.h"
#include "mat/ParMatrix.h"
#include "kernels/TypeLists.h"

namespace quarn {

namespace {

// The rows of each part of partitioner, on the host, in part order.
template <class Value, class GlobalIndex, class LocalIndex>
std::vector<MatrixT<Value, int, MatrixLayoutRowMajor>> splitRows(
    const MatrixT<Value, int, MatrixLayoutRowMajor>& host, const PartitionerT<GlobalIndex, LocalIndex>& partitioner) {
  CHECK(host.getRows() == partitioner.getGlobalSize()) << "splitRows: rows.size() != partitioner.getGlobalSize()";
  std::vector<MatrixT<Value, int, MatrixLayoutRowMajor>> blocks(partitioner.getNumParts());
  for (int p = 0; p < partitioner.getNumParts(); ++p) {
    const auto rows = MatrixT<int, int, MatrixLayoutRowMajor>::range(
        static_cast<int>(partitioner.getPartStart(p)), static_cast<int>(partitioner.getPartEnd(p)), 0);
    host.selectRows(rows, blocks[p]);
  }
  return blocks;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::scatter(int comm, int root, const LocalMatrix& seq) {
  CHECK(root == 0) << "scatter: root " << root << " is not a process of the one-process communicator";
  Partitioner partitioner;
  partitioner.create(seq.getRows(), comu::commSize(comm));
  const std::vector<LocalMatrix> blocks = splitRows(seq.toDevice(Device(0, 0)), partitioner);
  LocalMatrix received;
  comu::stlmpi_scatter_stream(comm, blocks, received, root);
  ParMatrixT scattered;
  scattered.create(seq.getRows(), seq.getCols(), seq.getDevice(), comm);
  scattered.impl_->localMatrix = received.toDevice(seq.getDevice());
  impl_ = scattered.impl_;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::gather(int root) const -> LocalMatrix {
  CHECK(root == 0) << "gather: root " << root << " is not a process of the one-process communicator";
  if (getRows() < 1 || getCols() < 1) return LocalMatrix();
  std::vector<LocalMatrix> received;
  comu::stlmpi_gather_stream(getComm(), impl_->localMatrix.toDevice(Device(0, 0)), received, root);
  if (comu::commRank(getComm()) != root) return LocalMatrix();
  return LocalMatrix::mergeRows(impl_->rowPartitioner, received).toDevice(getDevice());
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                 \
  template void Class<V, G, L>::scatter(int, int, const MatrixT<V, int, MatrixLayoutRowMajor>&); \
  template MatrixT<V, int, MatrixLayoutRowMajor> Class<V, G, L>::gather(int) const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
