// Copies of the distributed CSR matrix: deep copies, device transfers,
// structure copies, and the scatter of a whole matrix into row parts and
// column blocks with the gather that joins them again (collective).
#include <glog/logging.h>

#include <set>
#include <vector>

#include "communication/communication_tools.h"
#include "mat/ParCSRMatrix.h"
#include "kernels/TypeLists.h"

namespace quarn {

// True when this matrix already has source's rows, columns and communicator and lives on device;
// toDevice then reuses this record and its block map instead of re-creating it.
template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::fits(const ParCSRMatrixT& source, const Device& device) const {
  return getRows() == source.getRows() && getCols() == source.getCols() && getDevice() == device &&
         getComm() == source.getComm();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::deepCopy(ParCSRMatrixT& out) const {
  const ParCSRMatrixT source = *this;  // out may be this handle
  const Partitioner colPartitioner = source.getColPartitioner();
  // One slot per column part; a part whose block holds no entries keeps a default block, so create
  // receives an entry-less slot there.
  std::vector<LocalMatrix> blocks(colPartitioner.getNumParts());
  for (int k = 0; k < colPartitioner.getNumParts(); ++k) {
    const LocalMatrix block = source.getLocalMatrix(k);
    if (block.getNnzs() > 0) block.deepCopy(blocks[k]);
  }
  // The arguments are read from source before create runs, so this works when out is this handle.
  out.create(source.getRowPartitioner(), colPartitioner, blocks, source.getDevice(), source.getComm());
}

// Wraps the out-parameter form and returns a new handle.
template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::deepCopy() const -> ParCSRMatrixT {
  ParCSRMatrixT out;
  deepCopy(out);
  return out;
}

// The target's block map becomes exactly the source's keys, so a reused
// target shows none of its former blocks.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::toDevice(const Device& device, ParCSRMatrixT& out) const {
  // The held pointer keeps this record alive when out is this handle and create replaces out's
  // record at 132; the loops below then still read the old blocks.
  const std::shared_ptr<ParCSRMatrixImpl> self = m_impl;  // out may be this handle
  if (device == self->device) {
    // On the same device no data moves: out shares the record, so an in-place change made through
    // either handle shows in both.
    out.m_impl = self;
    return;
  }
  if (!out.fits(*this, device)) out.create(self->rows, self->cols, device, self->comm);
  std::map<int, SpmvColBlock>& target = out.m_impl->colBlocks;
  // Drops target keys that the source lacks. Reused keys are kept and have their mat overwritten
  // below.
  for (auto it = target.begin(); it != target.end();) {
    it = self->colBlocks.count(it->first) != 0 ? std::next(it) : target.erase(it);
  }
  for (const auto& [k, block] : self->colBlocks) {
    // operator[] inserts a block for a key the target did not have yet.
    SpmvColBlock& entry = target[k];
    entry.mat = block.mat.toDevice(device);
    entry.part = k;
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::toDevice(const Device& device) const -> ParCSRMatrixT {
  ParCSRMatrixT out;
  toDevice(device, out);
  return out;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
template <typename T2>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::copyStructure(ParCSRMatrixT<T2, GlobalIndex, LocalIndex>& out) const {
  // Copies the pattern only: the row pointers and column indices of each stored block go into a
  // block of value type T2; the values are not copied.
  const Partitioner colPartitioner = getColPartitioner();
  std::vector<CSRMatrixT<T2, int>> blocks(colPartitioner.getNumParts());
  for (int k = 0; k < colPartitioner.getNumParts(); ++k) {
    const LocalMatrix block = getLocalMatrix(k);
    if (block.getNnzs() <= 0) continue;
    Device device = block.getDevice();
    CSRMatrixT<T2, int>& copy = blocks[k];
    copy.create(block.getRows(), block.getCols(), block.getNnzs(), device);
    if (block.getRows() > 0) {
      // The row-pointer array holds rows + 1 ints. For example, a 3 x 4 block with 5 entries
      // copies 4 row pointers and 5 column indices.
      device.rawCopyTo(static_cast<std::size_t>(block.getRows() + 1) * sizeof(int), block.getRowPtr(), device,
                       copy.getRowPtr());
    }
    device.rawCopyTo(static_cast<std::size_t>(block.getNnzs()) * sizeof(int), block.getColIdx(), device,
                     copy.getColIdx());
  }
  out.create(getRowPartitioner(), colPartitioner, blocks, getDevice(), getComm());
}

namespace {

// The rows of each part of partitioner, cut from a host matrix with entries.
template <class Value, class GlobalIndex, class LocalIndex>
std::vector<CSRMatrixT<Value, int>> splitRows(const CSRMatrixT<Value, int>& host,
                                              const PartitionerT<GlobalIndex, LocalIndex>& partitioner) {
  // The host matrix must hold exactly the partitioner's global row count.
  CHECK(host.getRows() == partitioner.getGlobalSize()) << "splitRows: rows.size() != partitioner.getGlobalSize()";
  std::vector<CSRMatrixT<Value, int>> blocks(partitioner.getNumParts());
  for (int p = 0; p < partitioner.getNumParts(); ++p) {
    // Part p's rows are selected by a range from getPartStart(p) to getPartEnd(p), both narrowed
    // to int.
    const auto rows = MatrixT<int, int, MatrixLayoutRowMajor>::range(
        static_cast<int>(partitioner.getPartStart(p)), static_cast<int>(partitioner.getPartEnd(p)), 0);
    host.getSelectedRows(rows.toDevice(host.getDevice()), blocks[p], false);
  }
  return blocks;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::scatter(int comm, int root, const LocalMatrix& seq) {
  // Only root 0 is accepted.
  CHECK(root == 0) << "scatter: root " << root << " is not a process of the one-process communicator";
  const GlobalIndex rows = seq.getRows(), cols = seq.getCols();
  const Device device = seq.getDevice();
  ParCSRMatrixT scattered;
  // Without entries, no partitioners are built and nothing is sent.
  if (seq.getNnzs() <= 0) {  // nothing to hand out: the zero matrix of seq's shape
    scattered.create(rows, cols, device, comm);
    m_impl = scattered.m_impl;
    return;
  }
  Partitioner rowPartitioner, colPartitioner;
  // The rows and the columns are each cut into as many parts as the communicator has processes.
  rowPartitioner.create(rows, comu::commSize(comm));
  colPartitioner.create(cols, comu::commSize(comm));
  // The row split runs on a host copy of seq.
  const std::vector<LocalMatrix> rowBlocks = splitRows(seq.toDevice(Device(0, 0)), rowPartitioner);
  LocalMatrix received;
  comu::stlmpi_scatter_stream(comm, rowBlocks, received, root);
  std::vector<LocalMatrix> colBlocks;
  // The received rows go back to seq's device before they are cut into column blocks.
  received.toDevice(device).splitCols(colPartitioner, colBlocks);
  scattered.create(rowPartitioner, colPartitioner, colBlocks, device, comm);
  // This handle keeps its former record until the scattered matrix is complete.
  m_impl = scattered.m_impl;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::gather(int root) const -> LocalMatrix {
  CHECK(root == 0) << "gather: root " << root << " is not a process of the one-process communicator";
  // A matrix with no rows or no columns returns an empty matrix without gathering.
  if (getRows() < 1 || getCols() < 1) return LocalMatrix();
  const Partitioner colPartitioner = getColPartitioner();
  std::vector<LocalMatrix> slots(colPartitioner.getNumParts());
  for (int k = 0; k < colPartitioner.getNumParts(); ++k) slots[k] = getLocalMatrix(k);
  // Joins the column blocks into one slab of the owned rows across all columns.
  const LocalMatrix slab = LocalMatrix::mergeCols(colPartitioner, slots);
  std::vector<LocalMatrix> received;
  // Each slab travels as a host copy.
  comu::stlmpi_gather_stream(getComm(), slab.toDevice(Device(0, 0)), received, root);
  // Processes other than root get an empty matrix.
  if (comu::commRank(getComm()) != root) return LocalMatrix();
  // The slabs are joined in row-partition order and moved back to the matrix's device.
  return LocalMatrix::mergeRows(getRowPartitioner(), received).toDevice(getDevice());
}

// One explicit instantiation for each type set that QUARN_MATRIX_FREE_INSTANCES lists.
// copyStructure is instantiated separately below, only for long and int indices with T2 equal to
// the value type.
#define QUARN_INSTANTIATE(Class, V, G, L)                                          \
  template bool Class<V, G, L>::fits(const Class<V, G, L>&, const Device&) const;   \
  template void Class<V, G, L>::deepCopy(Class<V, G, L>&) const;                    \
  template Class<V, G, L> Class<V, G, L>::deepCopy() const;                         \
  template void Class<V, G, L>::toDevice(const Device&, Class<V, G, L>&) const;     \
  template Class<V, G, L> Class<V, G, L>::toDevice(const Device&) const;            \
  template void Class<V, G, L>::scatter(int, int, const CSRMatrixT<V, int>&);       \
  template CSRMatrixT<V, int> Class<V, G, L>::gather(int) const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

// The structure copies the smoothed-aggregation filter makes.
#define QUARN_INSTANTIATE_STRUCTURE(V) \
  template void ParCSRMatrixT<V, long, int>::copyStructure<V>(ParCSRMatrixT<V, long, int>&) const;
QUARN_INSTANTIATE_STRUCTURE(float)
QUARN_INSTANTIATE_STRUCTURE(double)
QUARN_INSTANTIATE_STRUCTURE(Complex<float>)
QUARN_INSTANTIATE_STRUCTURE(Complex<double>)
#undef QUARN_INSTANTIATE_STRUCTURE

}  // namespace quarn
