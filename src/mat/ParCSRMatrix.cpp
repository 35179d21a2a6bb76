// The record of the distributed CSR matrix: creation, block installation and
// lookup, the start of an assembly and the layout queries.
#include "mat/ParCSRMatrix.h"

#include <glog/logging.h>

#include <cstdlib>

#include "communication/communication_tools.h"
#include "mat/ParRecord.h"
#include "mat/Rebind.h"
#include "mat/RowOwnership.h"
#include "kernels/TypeLists.h"

namespace quarn {

namespace {

// "USE_RECV_EVENT" as a switch: unset keeps the default; otherwise its value
// read as a base-10 int (a word reads as 0) is on when not 0.
bool recvEventSwitch(bool fallback) {
  const char* text = std::getenv("USE_RECV_EVENT");
  if (text == nullptr) return fallback;
  return static_cast<int>(std::strtol(text, nullptr, 10)) != 0;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::ParCSRMatrixT() {
  // The constructor goes through create, so it holds a record before its fields are read. The
  // sizes are 0, so the partitioners get no parts.
  create(0, 0, Device(0, 0), kDefaultComm);
  // The record's own default is the fallback used when the variable is unset.
  m_impl->useRecvEvent = recvEventSwitch(m_impl->useRecvEvent);
}

// A created matrix gets the store beginAssemble would install, so entries set
// right after creation are kept by endAssemble.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::layOut(ParCSRMatrixImpl& record,
                                                          const Partitioner& rowPartitioner,
                                                          const Partitioner& colPartitioner) {
  record.rowPartitioner = rowPartitioner;
  record.colPartitioner = colPartitioner;
  // The store is sized as this process's owned row count by the global column count, the same
  // sizes beginAssemble uses.
  record.assemblyStore.setSizes(localCount(rowPartitioner, comu::commRank(record.comm)), record.cols);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::create(GlobalIndex rows, GlobalIndex cols, const Device& device,
                                                           int comm) {
  // layOut is handed over as the step that lays out the new record, so this form and beginAssemble
  // size the store alike.
  createUniform(m_impl, rows, cols, device, comm, &ParCSRMatrixT::layOut);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::create(const Partitioner& rowPartitioner,
                                                           const Partitioner& colPartitioner,
                                                           std::vector<LocalMatrix>& col_blocks,
                                                           const Device& device, int comm) {
  // An empty list is accepted and leaves the new matrix without blocks.
  if (!col_blocks.empty()) {
    CHECK_EQ(col_blocks.size(), colPartitioner.getNumParts())
        << "num of col blocks should equal to the col partitioner size";
  }
  const std::vector<LocalMatrix> blocks = col_blocks;  // may be this matrix's own blocks
  // The changes go into a new record that the handle then points at. Handles copied earlier keep
  // the old matrix.
  rebind(m_impl, [&](ParCSRMatrixImpl& record) {
    record.comm = comm;
    record.rows = rowPartitioner.getGlobalSize();
    record.cols = colPartitioner.getGlobalSize();
    record.device = device;
    record.rowPartitioner = rowPartitioner;
    record.colPartitioner = colPartitioner;
    // With either size below 1, the store keeps its default sizes.
    if (record.rows >= 1 && record.cols >= 1) layOut(record, rowPartitioner, colPartitioner);
  });
  // The blocks are installed after rebind so that they land in the new record. The copy made above
  // still holds them even if they came from the old record.
  setLocalMatrix(blocks);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::createSeq(const LocalMatrix& A, int comm) {
  const LocalMatrix block = A;  // A may be this matrix's own block
  // An A without entries leaves the new matrix with no block, because setLocalMatrix skips it.
  create(block.getRows(), block.getCols(), block.getDevice(), comm);
  setLocalMatrix({block});
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::setLocalMatrix(const std::vector<LocalMatrix>& blocks) {
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    // A block without entries neither adds nor removes a key. Given {5 entries, 0 entries}, only
    // key 0 is written, and a stored block 1 stays.
    if (blocks[k].getNnzs() <= 0) continue;
    // operator[] adds a missing key. An existing entry keeps its x and yTmp buffers, and only mat
    // and part are replaced.
    SpmvColBlock& entry = m_impl->colBlocks[static_cast<int>(k)];
    entry.mat = blocks[k];
    entry.part = static_cast<int>(k);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getLocalMatrix(int k) const -> LocalMatrix {
  const auto it = m_impl->colBlocks.find(k < 0 ? 0 : k);
  // A missing block yields a default-constructed matrix, not an error.
  return it == m_impl->colBlocks.end() ? LocalMatrix() : it->second.mat;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
GlobalIndex ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getNnzs() const {
  GlobalIndex count = 0;
  // Each block's count is widened before adding, so the total can exceed the int range.
  for (const auto& entry : m_impl->colBlocks) count += static_cast<GlobalIndex>(entry.second.mat.getNnzs());
  return count;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getOwnerShipRange(GlobalIndex* begin, GlobalIndex* end) const {
  // The owned range follows from the row partitioner and this process's rank.
  const OwnedRange<GlobalIndex> owned = ownedRange(m_impl->rowPartitioner, comu::commRank(m_impl->comm));
  if (begin != nullptr) *begin = owned.begin;
  if (end != nullptr) *end = owned.end;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::beginAssemble() {
  AssemblyStore store;
  store.setSizes(localCount(m_impl->rowPartitioner, comu::commRank(m_impl->comm)), m_impl->cols);
  // The new store replaces the old one whole, so entries set before this call are dropped.
  m_impl->assemblyStore = store;
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
// Instantiates the whole class once for each type set listed by the macro.
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
