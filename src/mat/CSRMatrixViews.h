// Kernel views (kernels/RawMat.h) of CSR matrices, for the units that hand
// matrices to the sparse kernels. A view copies pointers only: the matrix's
// record must stay alive (callers hold a handle) while a kernel reads it.
#pragma once

#include "kernels/RawMat.h"
#include "mat/CSRMatrix.h"

namespace quarn {

// The whole matrix; its row ends are the row pointer advanced by one.
template <class Value, class Index>
COT_CSRRawMat<Value, Index> csrView(const CSRMatrixT<Value, Index>& m) {
  Index* rowPtr = m.getRowPtr();
  return COT_CSRRawMat<Value, Index>{m.getRows(), m.getCols(),        m.getNnzs(),  rowPtr,
                                     rowPtr == nullptr ? nullptr : rowPtr + 1, m.getColIdx(), m.getValues()};
}

// The view of a sizing call: the row pointer only, no entry arrays.
template <class Value, class Index>
COT_CSRRawMat<Value, Index> sizingView(const CSRMatrixT<Value, Index>& m) {
  COT_CSRRawMat<Value, Index> view = csrView(m);
  view.col = nullptr;
  view.val = nullptr;
  return view;
}

// A block starting at global row r0 and column c0.
template <class Value, class Index>
COT_MergeCSRRawMat<Value, Index> blockView(const COT_CSRRawMat<Value, Index>& v, Index r0, Index c0) {
  return COT_MergeCSRRawMat<Value, Index>{v.nrows, v.ncols, v.nnz, v.row_begin, v.row_end, v.col, v.val, r0, c0};
}

}  // namespace quarn
