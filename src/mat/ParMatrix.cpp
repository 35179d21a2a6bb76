// The record of the distributed dense matrix: creation, the layout queries,
// deep copies and device transfers.
#include "mat/ParMatrix.h"

#include <glog/logging.h>

#include <stdexcept>
#include <string>

#include "communication/communication_tools.h"
#include "mat/ParRecord.h"
#include "mat/Rebind.h"
#include "mat/RowOwnership.h"
#include "kernels/TypeLists.h"

namespace quarn {

// The default matrix goes through create with sizes 0 and 0, so it gets the empty record: a 0 x 0
// block on device (0, 0) and kDefaultComm.
template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex>::ParMatrixT() {
  create(0, 0, Device(0, 0), kDefaultComm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex>::ParMatrixT(GlobalIndex rows, const Device& device, int comm) {
  // One column makes this the distributed-vector form; it matches create(rows, device, comm).
  create(rows, 1, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParMatrixT<Value, GlobalIndex, LocalIndex>::ParMatrixT(GlobalIndex rows, GlobalIndex cols, const Device& device,
                                                       int comm) {
  create(rows, cols, device, comm);
}

// Every created matrix gets the store beginAssemble would install, so that an
// assembly may start right after any creation.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::layOut(ParMatrixImpl& record, const Partitioner& rowPartitioner,
                                                       const Partitioner& colPartitioner, const Device& device) {
  // The partitioners are stored as given; only the row partitioner shapes this process's storage.
  record.rowPartitioner = rowPartitioner;
  record.colPartitioner = colPartitioner;
  const int rank = comu::commRank(record.comm);
  // Each process holds its own share of the rows but every one of the cols columns, so the column
  // partitioner never sizes the block.
  const LocalIndex localRows = localCount(rowPartitioner, rank);
  // The block indexes with int, so record.cols is narrowed here.
  record.localMatrix.create(localRows, static_cast<int>(record.cols), device);
  // The store is sized like the block, local rows by global cols, so setValue can start at once.
  record.assemblyStore.setSizes(localRows, record.cols);
}

// The block of an empty matrix holds nothing but stays on the matrix's device:
// the vectors a solver makes for an empty system then meet the caller's in
// the device checks of the algebra as non-empty ones do.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::layOutEmpty(ParMatrixImpl& record) {
  // record.device must already hold the target device, because the empty block is created on it.
  record.localMatrix.create(0, 0, record.device);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::create(GlobalIndex rows, GlobalIndex cols, const Device& device,
                                                        int comm) {
  // The shape is checked before createUniform runs, so a throw leaves impl_ and its record
  // untouched.
  if (rows < 0 || cols < 0) {
    throw std::invalid_argument("ParMatrix: negative shape " + std::to_string(rows) + " x " + std::to_string(cols));
  }
  // The first callback lays out a record with both sizes at least 1; layOutEmpty serves the empty
  // case. device is captured by reference because layOut takes it separately from the record.
  createUniform(
      impl_, rows, cols, device, comm,
      [&device](ParMatrixImpl& record, const Partitioner& rowPartitioner, const Partitioner& colPartitioner) {
        layOut(record, rowPartitioner, colPartitioner, device);
      },
      &ParMatrixT::layOutEmpty);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::create(GlobalIndex rows, const Device& device, int comm) {
  create(rows, 1, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::create(const Partitioner& rowPartitioner,
                                                        const Partitioner& colPartitioner, const Device& device,
                                                        int comm) {
  // The lambda fills the record that replaces the handle's, so handles copied earlier keep the old
  // matrix.
  rebind(impl_, [&](ParMatrixImpl& record) {
    record.device = device;
    record.comm = comm;
    record.rows = rowPartitioner.getGlobalSize();
    record.cols = colPartitioner.getGlobalSize();
    // A global size below 1 on either side gives the empty matrix. The sizes stay as given: for
    // example, global sizes 5 and 0 keep rows 5 and cols 0 with a 0 x 0 block.
    if (record.rows < 1 || record.cols < 1) {
      layOutEmpty(record);
      return;
    }
    layOut(record, rowPartitioner, colPartitioner, device);
  });
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::create(const Partitioner& rowPartitioner, const Device& device,
                                                        int comm) {
  // The column partitioner stands for the single column of the vector form.
  Partitioner colPartitioner;
  colPartitioner.create(1, 1);
  create(rowPartitioner, colPartitioner, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::createSeq(const LocalMatrix& seq, int comm) {
  // The copy is taken before create replaces the record. Without it, a seq that lives in that
  // record could be released while it is still being read.
  const LocalMatrix block = seq;  // seq may be this matrix's own block
  create(block.getRows(), block.getCols(), block.getDevice(), comm);
  // The freshly laid-out block is dropped for seq's, so this matrix shares seq's values instead of
  // holding its own.
  impl_->localMatrix = block;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::resize(GlobalIndex rows, GlobalIndex cols, const Device& device,
                                                        int comm) {
  // When all four already match, the record and its values are kept. Any difference re-creates the
  // matrix, and the old values are gone from this handle.
  if (getRows() == rows && getCols() == cols && getDevice() == device && getComm() == comm) return;
  create(rows, cols, device, comm);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::setLocalMatrix(const std::vector<LocalMatrix>& localMat) {
  // CHECK aborts the process through glog when the size is not 1.
  CHECK(localMat.size() == 1) << "only support localMat.size == 1";
  // The block's shape is not compared with rows, cols or the partitioners.
  impl_->localMatrix = localMat[0];
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::getLocalMatrix(int) const -> LocalMatrix {
  // A dense matrix has one block per process, so every block number returns the same block.
  return impl_->localMatrix;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::getOwnerShipRange(GlobalIndex* begin, GlobalIndex* end) const {
  // The range comes from this process's rank in the row partitioner, so two processes never report
  // the same rows.
  const OwnedRange<GlobalIndex> owned = ownedRange(impl_->rowPartitioner, comu::commRank(impl_->comm));
  if (begin != nullptr) *begin = owned.begin;
  if (end != nullptr) *end = owned.end;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParMatrixT<Value, GlobalIndex, LocalIndex>::fits(const ParMatrixT& source, const Device& device) const {
  // The device is compared with the argument, not with source's device. This lets toDevice reuse
  // an out that already sits on the target device.
  return getRows() == source.getRows() && getCols() == source.getCols() && getDevice() == device &&
         getComm() == source.getComm();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::deepCopy(ParMatrixT& out) const {
  // self keeps the source record alive and reachable even if out is this handle and out.create
  // rebinds impl_.
  const std::shared_ptr<ParMatrixImpl> self = impl_;  // out may be this handle
  // Only a mismatch allocates a new record; a fitting out keeps its record and takes the values in
  // place.
  if (!out.fits(*this, self->device)) out.create(self->rows, self->cols, self->device, self->comm);
  // When out was reused, every handle sharing its record sees the copied values.
  self->localMatrix.deepCopy(out.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::deepCopy() const -> ParMatrixT {
  // out starts as the empty host matrix, so deepCopy re-creates it unless this matrix has that
  // same shape, device and comm.
  ParMatrixT out;
  deepCopy(out);
  return out;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::toDevice(Device device, ParMatrixT& out) const {
  const std::shared_ptr<ParMatrixImpl> self = impl_;  // out may be this handle
  // On the same device no copy is made: out shares the record, and later in-place changes through
  // either handle are seen by both.
  if (device == self->device) {
    out.impl_ = self;
    return;
  }
  // The fit test uses the target device, so an out already on it with the same shape and comm is
  // overwritten in place.
  if (!out.fits(*this, device)) out.create(self->rows, self->cols, device, self->comm);
  self->localMatrix.toDevice(device, out.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::toDevice(Device device) const -> ParMatrixT {
  // A default out sits on device (0, 0), so toDevice((0, 0)) on a matrix already there returns a
  // shared handle.
  ParMatrixT out;
  toDevice(device, out);
  return out;
}

// The macro names every member defined in this file for one set of value, global and local index
// types, so each one is compiled for that set.
#define QUARN_INSTANTIATE(Class, V, G, L)                                                                  \
  template Class<V, G, L>::ParMatrixT();                                                                   \
  template Class<V, G, L>::ParMatrixT(G, const Device&, int);                                              \
  template Class<V, G, L>::ParMatrixT(G, G, const Device&, int);                                           \
  template void Class<V, G, L>::layOutEmpty(typename Class<V, G, L>::ParMatrixImpl&);                     \
  template void Class<V, G, L>::create(G, G, const Device&, int);                                          \
  template void Class<V, G, L>::create(G, const Device&, int);                                             \
  template void Class<V, G, L>::create(const PartitionerT<G, L>&, const PartitionerT<G, L>&, const Device&, \
                                       int);                                                               \
  template void Class<V, G, L>::create(const PartitionerT<G, L>&, const Device&, int);                      \
  template void Class<V, G, L>::createSeq(const MatrixT<V, int, MatrixLayoutRowMajor>&, int);              \
  template void Class<V, G, L>::resize(G, G, const Device&, int);                                          \
  template void Class<V, G, L>::setLocalMatrix(const std::vector<MatrixT<V, int, MatrixLayoutRowMajor>>&); \
  template MatrixT<V, int, MatrixLayoutRowMajor> Class<V, G, L>::getLocalMatrix(int) const;                \
  template void Class<V, G, L>::getOwnerShipRange(G*, G*) const;                                           \
  template void Class<V, G, L>::deepCopy(Class<V, G, L>&) const;                                           \
  template Class<V, G, L> Class<V, G, L>::deepCopy() const;                                                \
  template void Class<V, G, L>::toDevice(Device, Class<V, G, L>&) const;                                   \
  template Class<V, G, L> Class<V, G, L>::toDevice(Device) const;
// The macro is expanded once for each instance set that QUARN_MATRIX_FREE_INSTANCES lists.
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
