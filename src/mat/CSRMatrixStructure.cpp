// Scaling, pattern copy and structure validation of the CSR matrix; none needs
// a sparse kernel.
#include <glog/logging.h>

#include <vector>

#include "kernels/BlasOps.h"
#include "kernels/Complex.h"
#include "kernels/TypeLists.h"
#include "mat/CSRMatrix.h"

namespace quarn {

template <class Value, class Index>
void CSRMatrixT<Value, Index>::scale(CSRMatrixT& A, Value alpha) {
  // The nnz stored values are multiplied in place on the record's device, so every handle sharing
  // this record sees the change; row pointer and columns stay as they are.
  const auto impl = A.m_impl;
  if (impl->nnz == 0) return;
  BlasOps<Value, Index>::scal(impl->device, impl->nnz, alpha, impl->values);
}

template <class Value, class Index>
template <class Target>
void CSRMatrixT<Value, Index>::copyStructure(CSRMatrixT<Target, Index>& out) const {
  const auto self = m_impl;
  if (self->nnz == 0) {
    out = CSRMatrixT<Target, Index>();
    return;
  }
  // A new record of the same shape and device; only the row pointer and column indices are copied,
  // and the Target values are left unwritten.
  CSRMatrixT<Target, Index> pattern;
  pattern.create(self->rows, self->cols, self->nnz, self->device);
  Device source = self->device;
  // The row pointer holds rows + 1 offsets: a matrix with 3 rows and 5 entries copies 4 offsets
  // here and 5 column indices below.
  if (self->row_ptr != nullptr && self->rows > 0) {
    source.rawCopyTo(static_cast<std::size_t>(self->rows + 1) * sizeof(Index), self->row_ptr, self->device,
                     pattern.getRowPtr());
  }
  source.rawCopyTo(static_cast<std::size_t>(self->nnz) * sizeof(Index), self->col_idx, self->device,
                   pattern.getColIdx());
  out = pattern;
}

namespace {

// The index arrays where the host can read them: the matrix's own on the host,
// otherwise copies.
template <class Index>
struct HostIndexArrays {
  std::vector<Index> rowCopy, colCopy;
  const Index* row_ptr = nullptr;
  const Index* col_idx = nullptr;

  HostIndexArrays(const Device& device, Index rows, Index nnz, const Index* rowPtr, const Index* colIdx) {
    // On the host the matrix's own arrays are read in place and nothing is copied.
    if (device == Device(0, 0)) {
      row_ptr = rowPtr;
      col_idx = colIdx;
      return;
    }
    Device source = device;
    rowCopy.resize(static_cast<std::size_t>(rows) + 1);
    source.rawCopyTo(rowCopy.size() * sizeof(Index), rowPtr, Device(0, 0), rowCopy.data());
    row_ptr = rowCopy.data();
    // With no entries col_idx stays null, and check's column loop then runs zero times.
    if (nnz > 0 && colIdx != nullptr) {
      colCopy.resize(static_cast<std::size_t>(nnz));
      source.rawCopyTo(colCopy.size() * sizeof(Index), colIdx, Device(0, 0), colCopy.data());
      col_idx = colCopy.data();
    }
  }
};

}  // namespace

template <class Value, class Index>
void CSRMatrixT<Value, Index>::check(bool sorted) const {
  const auto self = m_impl;
  const Index rows = self->rows, cols = self->cols, nnzs = self->nnz;
  // A matrix without rows is accepted without reading any array.
  if (rows <= 0) return;
  const HostIndexArrays<Index> host(self->device, rows, nnzs, self->row_ptr, self->col_idx);
  const Index* row_ptr = host.row_ptr;
  const Index* col_idx = host.col_idx;
  for (Index i = 0; i < rows; ++i) {
    // Offsets must be non-decreasing and non-negative, and the last must equal nnz: offsets 0, 2,
    // 2, 5 with 5 entries pass.
    CHECK_LE(row_ptr[i], row_ptr[i+1]);
    CHECK_GE(row_ptr[i], 0);
  }
  CHECK_EQ(row_ptr[rows], nnzs);
  for (Index i = 0; i < nnzs; ++i) {
    CHECK_LT(col_idx[i], cols);
    CHECK_GE(col_idx[i], 0);
  }
  // Sorted also rejects repeated columns, since each entry must be strictly below the next in its
  // row; the inner loop stops one short of the row's end so jj + 1 stays in the row.
  if (!sorted) return;
  for (Index r = 0; r < rows; ++r) {
    for (Index jj = row_ptr[r]; jj < row_ptr[r + 1] - 1; ++jj) {
      CHECK_LT(col_idx[jj], col_idx[jj+1]);
    }
  }
}

// copyStructure and check are instantiated for the four floating types with int indices; scale for
// each value type QUARN_FOR_EACH_VALUE lists.
#define QUARN_INSTANTIATE(V)                                                                     \
  template void CSRMatrixT<V, int>::copyStructure<int>(CSRMatrixT<int, int>&) const;             \
  template void CSRMatrixT<V, int>::check(bool) const;
QUARN_INSTANTIATE(float)
QUARN_INSTANTIATE(double)
QUARN_INSTANTIATE(Complex<float>)
QUARN_INSTANTIATE(Complex<double>)
#undef QUARN_INSTANTIATE

#define QUARN_INSTANTIATE(V, I) template void CSRMatrixT<V, I>::scale(CSRMatrixT&, V);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
