// Concurrent assembly of the distributed CSR matrix: entries gathered in the
// record's coordinate store from any number of threads, then split by owning
// process, turned into a sorted CSR matrix of the owned rows and cut into
// column blocks.
#include <glog/logging.h>

#include <vector>

#include "communication/Stream.h"
#include "communication/communication_tools.h"
#include "mat/PackedCoordinatePart.h"
#include "mat/ParCSRMatrix.h"
#include "kernels/TypeLists.h"
#include "mat/ParRecord.h"
#include "utils/LogLevel.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::setValue(GlobalIndex row, GlobalIndex col, const Value& value,
                                                             SetValueMode mode) {
  storeEntry(*m_impl, row, col, value, mode);
}

namespace {

// The owned rows of the store as a host CSR matrix with sorted rows; 0 x 0
// without entries.
template <class Value, class GlobalIndex>
CSRMatrixT<Value, int> ownRows(const COOMatrixT<Value, int, GlobalIndex>& own) {
  CSRMatrixT<Value, int> csr;
  own.toCSR(csr);
  csr.sortRows();
  return csr;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::endAssemble() {
  ParCSRMatrixImpl& record = *m_impl;
  COOMatrixT<Value, int, GlobalIndex> own;  // stays empty when the matrix has no parts
  takeOwnPart(record.assemblyStore, record.rowPartitioner, record.comm, own);
  LOG_IF(INFO, infoLogged()) << "begin coo to csr";
  std::vector<LocalMatrix> blocks;
  ownRows(own).toDevice(record.device).splitCols(record.colPartitioner, blocks);
  // The blocks become exactly the new set: a part that came out empty keeps
  // no block from an earlier assembly.
  for (auto it = record.colBlocks.begin(); it != record.colBlocks.end();) {
    const int k = it->first;
    const bool kept = k < static_cast<int>(blocks.size()) && blocks[k].getNnzs() > 0;
    it = kept ? std::next(it) : record.colBlocks.erase(it);
  }
  setLocalMatrix(blocks);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::createByAssemble(const SeqMatrix& A, int comm) {
  const SeqMatrix host = A.toDevice(Device(0, 0));  // the entries are read on the host
  create(A.getRows(), A.getCols(), A.getDevice(), comm);
  if (A.getRows() < 1 || A.getCols() < 1) return;
  beginAssemble();
  if (host.getNnzs() > 0) {
    const GlobalIndex* rowPtr = host.getRowPtr();
    const GlobalIndex* colIdx = host.getColIdx();
    const Value* values = host.getValues();
    for (GlobalIndex i = 0; i < host.getRows(); ++i) {
      for (GlobalIndex j = rowPtr[i]; j < rowPtr[i + 1]; ++j) setValue(i, colIdx[j], values[j], kSetValue);
    }
  }
  endAssemble();
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                  \
  template void Class<V, G, L>::setValue(G, G, const V&, SetValueMode);    \
  template void Class<V, G, L>::endAssemble();                             \
  template void Class<V, G, L>::createByAssemble(const CSRMatrixT<V, G>&, int);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
