// Concurrent assembly of the distributed dense matrix: entries gathered in the
// record's coordinate store from any number of threads, then split by owning
// process and written into a new local block.
#include <glog/logging.h>

#include <vector>

#include "communication/Stream.h"
#include "communication/communication_tools.h"
#include "mat/PackedCoordinatePart.h"
#include "mat/ParMatrix.h"
#include "mat/ParRecord.h"
#include "mat/RowOwnership.h"
#include "kernels/TypeLists.h"

namespace quarn {

// Must precede setValue. It replaces the store with a fresh one sized to this rank's row count by
// the global column count, which drops any entries from an earlier assembly.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::beginAssemble() {
  AssemblyStore store;
  store.setSizes(localCount(impl_->rowPartitioner, comu::commRank(impl_->comm)), impl_->cols);
  impl_->assemblyStore = store;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::setValue(GlobalIndex row, GlobalIndex col, const Value& v,
                                                          SetValueMode mode) {
  // storeEntry stops the program on an entry outside the matrix; mode decides how a repeated entry
  // combines with the stored one.
  storeEntry(*impl_, row, col, v, mode);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::setValue(GlobalIndex row, const Value& v, SetValueMode mode) {
  // This form addresses column 0, for single-column matrices.
  setValue(row, 0, v, mode);
}

namespace {

// The rows x cols host block holding the part store's entries, zeros elsewhere.
template <class Value, class GlobalIndex>
MatrixT<Value, int, MatrixLayoutRowMajor> hostBlock(const COOMatrixT<Value, int, GlobalIndex>& own) {
  // The block is built on the host and zero-filled, so positions without a stored entry read 0.
  MatrixT<Value, int, MatrixLayoutRowMajor> block;
  const int cols = static_cast<int>(own.getColCount());
  block.create(own.getRowCount(), cols, Device(0, 0));
  block.fill(Value(0));
  Value* data = block.getData();
  own.forEachRow([data, cols](int row, const MapWithLockType<GlobalIndex, Value>& entries) {
    // The long cast keeps row * cols from overflowing int on large blocks.
    for (const auto& [col, value] : entries.map) data[static_cast<long>(row) * cols + col] = value;
  });
  return block;
}

}  // namespace

// Must follow beginAssemble and the setValue calls. takeOwnPart hands over this process's share of
// the stored entries.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::endAssemble() {
  ParMatrixImpl& record = *impl_;
  COOMatrixT<Value, int, GlobalIndex> own;
  if (!takeOwnPart(record.assemblyStore, record.rowPartitioner, record.comm, own)) {
    layOutEmpty(record);  // no parts: the matrix is empty and owns nothing
    return;
  }
  // The block is assembled on the host and then moved to the record's device.
  record.localMatrix = hostBlock(own).toDevice(record.device);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::createByAssemble(const SeqMatrix& seq, int comm) {
  // The values are read through a raw pointer, so they must be on the host.
  const SeqMatrix host = seq.toDevice(Device(0, 0));  // the values are read on the host
  create(seq.getRows(), seq.getCols(), seq.getDevice(), comm);
  // An empty matrix is already complete after create, so assembly is skipped.
  if (host.getRows() < 1 || host.getCols() < 1) return;
  beginAssemble();
  const Value* data = host.getData();
  // Every process passes every entry of seq; endAssemble then splits them by owning process.
  for (GlobalIndex i = 0; i < host.getRows(); ++i) {
    for (GlobalIndex j = 0; j < host.getCols(); ++j) setValue(i, j, data[i * host.getCols() + j], kSetValue);
  }
  endAssemble();
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                            \
  template void Class<V, G, L>::beginAssemble();                                     \
  template void Class<V, G, L>::setValue(G, G, const V&, SetValueMode);              \
  template void Class<V, G, L>::setValue(G, const V&, SetValueMode);                 \
  template void Class<V, G, L>::endAssemble();                                       \
  template void Class<V, G, L>::createByAssemble(const MatrixT<V, G, MatrixLayoutRowMajor>&, int);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
