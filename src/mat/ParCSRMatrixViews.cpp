// What the distributed CSR matrix exposes of its storage without copying it:
// raw block views for the kernels that sweep every block, the walk over the
// assembly store, row sorting and single-entry access.
#include <mutex>
#include <vector>

#include "communication/communication_tools.h"
#include "mat/ParCSRMatrix.h"
#include "mat/RowOwnership.h"
#include "kernels/TypeLists.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getRawMat(RawViews& views) const {
  const ParCSRMatrixImpl& record = *m_impl;
  const int n = static_cast<int>(record.colBlocks.size());
  views.resize(n, 1, Device(0, 0));
  if (n == 0) return;
  GlobalIndex firstRow = 0;
  getOwnerShipRange(&firstRow, nullptr);
  RawView* view = views.getData();
  // The blocks' x bindings are rebound by every exchange, which may run on
  // another thread sharing this matrix: they are read under the mutex the
  // exchange takes.
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  for (const auto& [k, block] : record.colBlocks) {
    const LocalMatrix& mat = block.mat;
    view->nrows = mat.getRows();
    view->ncols = mat.getCols();
    view->nnz = mat.getNnzs();
    view->row_begin = mat.getRowPtr();
    view->row_end = mat.getRowPtr() + 1;
    view->col = mat.getColIdx();
    view->val = mat.getValues();
    view->row_offset = static_cast<int>(firstRow);
    view->col_offset = static_cast<int>(record.colPartitioner.getPartStart(k));
    view->part = k;
    view->x = block.x.getData();
    view->y = block.yTmp.getData();
    ++view;
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::traversal(RowFn rowFn, EntryFn entryFn) {
  AssemblyStore& store = m_impl->assemblyStore;
  std::vector<GlobalIndex> rows;
  rows.reserve(store.getNumRows());
  store.forEachRow([&rows](GlobalIndex row, const typename AssemblyStore::RowMap&) { rows.push_back(row); });
  for (const GlobalIndex row : rows) {
    auto& entries = store.getRow(row)->map;  // the stored row itself, so entryFn may write
    if (rowFn) rowFn(row, static_cast<GlobalIndex>(entries.size()));
    if (!entryFn) continue;
    for (auto& [col, value] : entries) entryFn(row, col, value);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::sortRows() {
  for (auto& entry : m_impl->colBlocks) {
    if (entry.second.mat.getNnzs() != 0) entry.second.mat.sortRows();
  }
}

namespace {

// Where an entry of the owned rows lives: its block's matrix and the local
// position in it. Indices outside the matrix are never located, so the part
// arithmetic only meets indices of a partition with parts.
template <class Matrix>
struct Location {
  typename Matrix::LocalMatrix mat;
  int row = 0;
  int col = 0;
};

template <class Matrix, class GlobalIndex>
bool locate(const Matrix& A, GlobalIndex row, GlobalIndex col, Location<Matrix>& where) {
  if (row < 0 || row >= A.getRows() || col < 0 || col >= A.getCols()) return false;
  const auto rowOwner = ownerOf(A.getRowPartitioner(), row);
  if (rowOwner.part != comu::commRank(A.getComm())) return false;  // another process's row
  const auto colOwner = ownerOf(A.getColPartitioner(), col);
  where.mat = A.getLocalMatrix(colOwner.part);
  if (where.mat.getNnzs() <= 0) return false;  // the part stores no block
  where.row = rowOwner.local;
  where.col = colOwner.local;
  return true;
}

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::setElementValue(GlobalIndex row, GlobalIndex col,
                                                                    const Value& value) {
  Location<ParCSRMatrixT> where;
  if (!locate(*this, row, col, where)) return false;
  return where.mat.setElementValue(where.row, where.col, value);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
Value ParCSRMatrixT<Value, GlobalIndex, LocalIndex>::getElementValue(GlobalIndex row, GlobalIndex col,
                                                                     bool* found) const {
  Location<ParCSRMatrixT> where;
  if (!locate(*this, row, col, where)) {
    if (found != nullptr) *found = false;
    return Value(0);
  }
  return where.mat.getElementValue(where.row, where.col, found);
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                                  \
  template void Class<V, G, L>::getRawMat(MatrixT<COT_SpMVCSRRawMat<V, int>, int, MatrixLayoutRowMajor>&) \
      const;                                                                                               \
  template void Class<V, G, L>::traversal(std::function<bool(G, G)>, std::function<bool(G, G, V&)>);      \
  template void Class<V, G, L>::sortRows();                                                                \
  template bool Class<V, G, L>::setElementValue(G, G, const V&);                                           \
  template V Class<V, G, L>::getElementValue(G, G, bool*) const;
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParCSRMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
