// The transpose of a distributed CSR matrix: column block k goes, staged in
// host memory, to the owner of column part k, which transposes it on the
// matrix's device into its column block for the sender's rows. Local row and
// column numbers swap roles; nothing is renumbered.
#include <vector>

#include "communication/communication_tools.h"
#include "kernels/SpBlasOps.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParCSRMatrixResult.h"
#include "kernels/TypeLists.h"

namespace quarn {

namespace {

// The plain transpose of m on device (rows sorted by column, duplicates and
// stored zeros kept), or the empty matrix when m has no entries.
template <class Value>
CSRMatrixT<Value, int> transposedOn(const CSRMatrixT<Value, int>& m, const Device& device) {
  CSRMatrixT<Value, int> result;
  if (m.getNnzs() <= 0) return result;
  const CSRMatrixT<Value, int> copy = m.toDevice(device);
  result.create(copy.getCols(), copy.getRows(), copy.getNnzs(), device);
  SpBlasOps<Value, int>::csr_transpose(device, copy.getRows(), copy.getCols(), copy.getRowPtr(), copy.getColIdx(),
                                       copy.getValues(), result.getRowPtr(), result.getColIdx(), result.getValues());
  return result;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::transpose(ParCSRMatrixT& out) const {
  const ParCSRMatrixT source = *this;  // out may be this matrix
  const int comm = source.getComm();
  const Device device = source.getDevice();
  std::vector<LocalMatrix> send(static_cast<std::size_t>(comu::commSize(comm))), received;
  for (const auto& [k, block] : source.m_impl->colBlocks) send[k] = block.mat.toDevice(Device(0, 0));
  comu::sparse_send_recv_stream(comm, send, received, nullptr);
  // The result's columns are the source's rows: one block per row part.
  const Partitioner rowPartitioner = source.getColPartitioner(), colPartitioner = source.getRowPartitioner();
  std::vector<LocalMatrix> blocks(static_cast<std::size_t>(colPartitioner.getNumParts()));
  for (std::size_t p = 0; p < blocks.size() && p < received.size(); ++p) {
    blocks[p] = transposedOn(received[p], device);
  }
  installResult(out, rowPartitioner, colPartitioner, source.getCols(), source.getRows(), blocks, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::transpose() const -> ParCSRMatrixT {
  ParCSRMatrixT out;
  transpose(out);
  return out;
}

#define QUARN_INSTANTIATE(Class, V, G, L)                             \
  template void Class<V, G, L>::transpose(Class<V, G, L>&) const; \
  template Class<V, G, L> Class<V, G, L>::transpose() const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
